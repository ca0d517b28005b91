// Small helpers for the timeline's SVG: a linear scale from values to
// pixels, round tick values for an axis, numbers and escaped text.
//
// Pure code.
#pragma once

#include <string>
#include <vector>

namespace KvPlay {

// Maps [lo, hi] onto [pxLo, pxHi] (pxHi may be below pxLo for a y axis
// that grows upwards). An empty range is widened so nothing divides by 0.
struct LinearScale {
    LinearScale(double lo, double hi, double pxLo, double pxHi);
    double operator()(double v) const;

    double lo, hi, pxLo, pxHi;
};

struct Ticks {
    std::vector<double> values;
    int decimals = 0; // enough to tell neighbouring labels apart
};

// Steps of 1, 2 or 5 times a power of ten, about targetCount of them
// within [lo, hi].
Ticks NiceTicks(double lo, double hi, int targetCount);

// v with the given decimals, "-0" written as "0".
std::string FormatNumber(double v, int decimals);

// Text for an element's content or an attribute: & < > " escaped.
std::string XmlEscape(const std::string& text);

} // namespace KvPlay
