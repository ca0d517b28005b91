// Media times in 100 ns units (REFERENCE_TIME), the pin's unit, and their
// conversions: every seconds figure kvplay prints comes from here, and
// positions from the command line are kept in these units exactly.
// Pure arithmetic, no platform.
#pragma once

#include <cstdint>
#include <limits>

namespace KvPlay {

constexpr int64_t kUnitsPerSecond = 10000000;

// For display and for plotting only: not exact beyond 2^53 units.
constexpr double UnitsToSeconds(int64_t rtUnits) {
    return static_cast<double>(rtUnits) / kUnitsPerSecond;
}

// rtUnits (not negative) in frames at rate, rounded to the nearest frame
// (halves up), in integers; INT64_MAX when it does not fit.
constexpr int64_t UnitsToFramesRounded(int64_t rtUnits, uint32_t rate) {
    const int64_t whole = rtUnits / kUnitsPerSecond;
    const int64_t part = rtUnits % kUnitsPerSecond; // times rate fits: < 2^56
    if (rate != 0 && whole > std::numeric_limits<int64_t>::max() / rate - 1) {
        return std::numeric_limits<int64_t>::max();
    }
    return whole * rate + (part * rate + kUnitsPerSecond / 2) / kUnitsPerSecond;
}

// rtUnits (not negative) in frames at rate, truncated: the frame the time
// falls in. INT64_MAX when it does not fit.
constexpr int64_t UnitsToFramesTruncated(int64_t rtUnits, uint32_t rate) {
    const int64_t whole = rtUnits / kUnitsPerSecond;
    const int64_t part = rtUnits % kUnitsPerSecond;
    if (rate != 0 && whole > std::numeric_limits<int64_t>::max() / rate - 1) {
        return std::numeric_limits<int64_t>::max();
    }
    return whole * rate + part * rate / kUnitsPerSecond;
}

} // namespace KvPlay
