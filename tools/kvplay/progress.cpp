/*
 * Redraws a single terminal line with the bar, the media position, the end and the ratio of media
 * time to wall time. Update and Finish share Draw, and a disabled bar writes nothing.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

namespace KvPlay {

CProgressBar::CProgressBar(std::ostream& out, bool bEnabled, REFERENCE_TIME rtStart,
                           REFERENCE_TIME rtStop)
    : m_out(out), m_bEnabled(bEnabled), m_rtStart(rtStart), m_rtStop(rtStop) {}

void CProgressBar::Update(REFERENCE_TIME rtPosition, const char* note) {
    if (m_bEnabled) {
        Draw(rtPosition, note);
    }
}

void CProgressBar::Finish(REFERENCE_TIME rtPosition) {
    if (m_bEnabled) {
        Draw(rtPosition, "");
        m_out << "\n";
        m_out.flush();
    }
}

void CProgressBar::Draw(REFERENCE_TIME rtPosition, const char* note) {
    const int kWidth = 30;
    double position = rtPosition / 1e7;
    double end = m_rtStop / 1e7;
    // The floor keeps the division defined when start and stop coincide. From 1 s to 3 s, a
    // position of 1.5 s gives 0.25, and 30 cells times that truncates to 7.
    double span = std::max(1e-9, end - m_rtStart / 1e7);
    double fraction = std::min(1.0, std::max(0.0, (position - m_rtStart / 1e7) / span));
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    double factor = wall > 0 ? (position - m_rtStart / 1e7) / wall : 0;
    int filled = static_cast<int>(fraction * kWidth);
    char line[160];
    // The carriage return goes back to the line's start, and padding the note to 8 columns blanks
    // out an earlier "paused".
    std::snprintf(line, sizeof line, "\r[%.*s%.*s] %7.2f / %.2f s  x%.1f %-8s", filled,
                  "##############################", kWidth - filled,
                  "..............................", position, end, factor, note);
    m_out << line;
    m_out.flush();
}

} // namespace KvPlay
