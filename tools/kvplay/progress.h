// The progress bar on stderr: "[#####.....]  1.25 / 3.00 s  x14.2" redrawn
// in place, with the media position reached and the real-time factor, and a
// note ("paused") when there is one. Silent when disabled (stderr is not a
// terminal, or --quiet).
//
// Each drawing fits the terminal's width as it is at that moment (asked for
// every drawing, so a resized terminal gets a bar of its new width at the
// next one): one column short of it, so that the cursor never wraps, the bar
// narrowed first, then the note, the factor and the figures dropped.
//
// Thread: kvplay's main thread only.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string> // before the SDK headers, whose strsafe.h renames the C string functions

#include "platform/platform.h"

namespace KvPlay {

// The width a progress line takes when the terminal's is not known.
constexpr int kDefaultColumns = 80;

class CProgressBar {
public:
    // The run covers media times rtStart to rtStop. columns: the terminal's
    // width now (0 or empty: kDefaultColumns).
    CProgressBar(std::ostream& out, bool bEnabled, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop,
                 std::function<int()> columns = {});

    // rtPosition: the media position reached.
    void Update(REFERENCE_TIME rtPosition, const char* note = "");
    // The last drawing and the end of its line.
    void Finish(REFERENCE_TIME rtPosition);

    // One drawing's text (without the leading carriage return), exactly
    // columns - 1 characters long.
    static std::string Line(int columns, double fraction, double position, double end,
                            double factor, const char* note);

private:
    void Draw(REFERENCE_TIME rtPosition, const char* note);

    std::ostream& m_out;
    const bool m_bEnabled;
    const REFERENCE_TIME m_rtStart;
    const REFERENCE_TIME m_rtStop;
    const std::function<int()> m_columns;
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

} // namespace KvPlay
