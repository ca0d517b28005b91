/*
 * Draws a one-line progress display by returning to the start of the line and overwriting it.
 * Update and Finish go through Draw, which turns media times into a fraction and a speed, and Line
 * lays these out for the current width.
 */
#include "kvplay/progress.h"

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "kvplay/time_units.h"

namespace KvPlay {

CProgressBar::CProgressBar(std::ostream& out, bool bEnabled, REFERENCE_TIME rtStart,
                           REFERENCE_TIME rtStop, std::function<int()> columns)
    : m_out(out), m_bEnabled(bEnabled), m_rtStart(rtStart), m_rtStop(rtStop),
      m_columns(std::move(columns)) {}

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

std::string CProgressBar::Line(int columns, double fraction, double position, double end,
                               double factor, const char* note) {
    const int kMaxBar = 30;
    const size_t width = static_cast<size_t>(std::max(columns, 2) - 1);
    char text[160];
    // The parts in the order they are dropped when the line does not fit.
    std::snprintf(text, sizeof text, " %7.2f / %.2f s", position, end);
    std::string figures = text;
    std::snprintf(text, sizeof text, "  x%.1f", factor);
    std::string rate = text;
    std::string remark = note != nullptr && *note != '\0' ? std::string(" ") + note : "";
    std::string tail = figures + rate + remark;
    // The 7 stands for two brackets and the smallest bar, 5. At 30 columns the width is 29: a
    // 17-character figures part plus a 7-character rate needs 31, so the rate goes and the bar
    // gets 29 - 17 - 2 = 10.
    for (const std::string* drop : {&remark, &rate}) {
        if (tail.size() + 7 <= width) {
            break;
        }
        tail.resize(tail.size() - drop->size());
    }
    int bar = static_cast<int>(
        std::min<size_t>(kMaxBar, width > tail.size() + 2 ? width - tail.size() - 2 : 0));
    std::string line;
    if (bar >= 5) {
        // fraction must lie in 0 to 1, or one of the two repeat counts turns negative; Draw clamps
        // it.
        int filled = static_cast<int>(fraction * bar);
        line = "[" + std::string(filled, '#') + std::string(bar - filled, '.') + "]" + tail;
    } else {
        line = tail.substr(tail.find_first_not_of(' '));
    }
    // Padding wipes what a longer earlier drawing left behind, and figures that are too long are
    // cut.
    line.resize(width, ' ');
    return line;
}

void CProgressBar::Draw(REFERENCE_TIME rtPosition, const char* note) {
    double position = UnitsToSeconds(rtPosition);
    double start = UnitsToSeconds(m_rtStart);
    double end = UnitsToSeconds(m_rtStop);
    // Keeps an empty range from dividing by zero.
    double span = std::max(1e-9, end - start);
    double fraction = std::min(1.0, std::max(0.0, (position - start) / span));
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    double factor = wall > 0 ? (position - start) / wall : 0;
    int columns = m_columns ? m_columns() : 0;
    m_out << "\r"
          << Line(columns > 0 ? columns : kDefaultColumns, fraction, position, end, factor, note);
    m_out.flush();
}

} // namespace KvPlay
