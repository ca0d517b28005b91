// The progress bar on stderr: "[#####.....]  1.25 / 3.00 s  x14.2" redrawn
// in place, with the media position reached and the real-time factor, and a
// note ("paused") when there is one. Silent when disabled (stderr is not a
// terminal, or --quiet).
//
// Thread: kvplay's main thread only.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string> // before the SDK headers, whose strsafe.h renames the C string functions

#include "platform/platform.h"

namespace KvPlay {

class CProgressBar {
public:
    // The run covers media times rtStart to rtStop.
    CProgressBar(std::ostream& out, bool bEnabled, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop);

    // rtPosition: the media position reached.
    void Update(REFERENCE_TIME rtPosition, const char* note = "");
    // The last drawing and the end of its line.
    void Finish(REFERENCE_TIME rtPosition);

private:
    void Draw(REFERENCE_TIME rtPosition, const char* note);

    std::ostream& m_out;
    const bool m_bEnabled;
    const REFERENCE_TIME m_rtStart;
    const REFERENCE_TIME m_rtStop;
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
};

} // namespace KvPlay
