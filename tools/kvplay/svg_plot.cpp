/*
 * Does the arithmetic and text work behind an SVG axis: scaling values to pixels, choosing tick
 * values, and formatting numbers and text, with no function here calling another.
 */
#include "kvplay/svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace KvPlay {

// A reversed range is widened like an empty one: 5 to 5 and 5 to 3 both become 5 to 6.
LinearScale::LinearScale(double lo_, double hi_, double pxLo_, double pxHi_)
    : lo(lo_), hi(hi_ > lo_ ? hi_ : lo_ + 1), pxLo(pxLo_), pxHi(pxHi_) {}

double LinearScale::operator()(double v) const {
    return pxLo + (v - lo) / (hi - lo) * (pxHi - pxLo);
}

Ticks NiceTicks(double lo, double hi, int targetCount) {
    Ticks t;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || targetCount < 1) {
        return t;
    }
    double raw = (hi - lo) / targetCount;
    double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double norm = raw / magnitude;
    // From 0 to 2.94 with a target of 10, raw is 0.294, magnitude 0.1 and norm 2.94, so step is
    // 0.2 with one decimal, and the ticks run from 0 to 2.8.
    double step = (norm < 1.5 ? 1 : norm < 3.5 ? 2 : norm < 7.5 ? 5 : 10) * magnitude;
    t.decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9)));
    // Counted in whole steps so that rounding does not drift along the axis.
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + step * 1e-9; ++k) {
        t.values.push_back(k * step);
    }
    return t;
}

std::string FormatNumber(double v, int decimals) {
    char s[48];
    std::snprintf(s, sizeof s, "%.*f", decimals, v);
    std::string text = s;
    // Only a text of zeros loses its sign: -0.04 with one decimal gives 0.0, while -0.06 stays
    // -0.1.
    if (text.find_first_not_of("-0.") == std::string::npos && text[0] == '-') {
        text.erase(0, 1);
    }
    return text;
}

std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace KvPlay
