#include "core/math/fill_math.h"

#include <cmath>
#include <limits>

namespace FillMath {

namespace {

constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();

} // namespace

int64_t MulDivFloor(int64_t a, uint32_t b, uint32_t c) {
    if (a <= 0 || b == 0 || c == 0) {
        return 0;
    }
    // a = q * c + r, so a * b / c = q * b + (r * b) / c exactly; r * b stays
    // below 2^64 because r < c < 2^32.
    const uint64_t q = static_cast<uint64_t>(a) / c;
    const uint64_t r = static_cast<uint64_t>(a) % c;
    if (q > static_cast<uint64_t>(kMax64) / b) {
        return kMax64;
    }
    const uint64_t whole = q * b;
    const uint64_t part = r * b / c;
    if (part > static_cast<uint64_t>(kMax64) - whole) {
        return kMax64;
    }
    return static_cast<int64_t>(whole + part);
}

StopCut CutAtStop(int64_t rtStop, int64_t rtPosition, uint32_t request, uint32_t entryBlockAlign,
                  OutputFormat out, bool bAtSourceEnd) {
    StopCut cut{kNoStopBytes, false};
    // The request's length in time, measured in output frames.
    const uint32_t frames = entryBlockAlign == 0 ? 0 : request / entryBlockAlign;
    const int64_t rtRequest = MulDivFloor(int64_t(frames) * out.blockAlign,
                                          uint32_t(kUnitsPerSecond), out.avgBytesPerSec);
    const int64_t remain = SubSaturate(rtStop, rtPosition);
    cut.bPastStop = rtRequest > remain;

    // Bytes up to the stop in whole output frames. A stop so far away that
    // the count passes 32 bits is no bound for this sample.
    if (out.blockAlign == 0) {
        return cut;
    }
    const int64_t outBytes = MulDivFloor(remain, out.avgBytesPerSec, uint32_t(kUnitsPerSecond));
    uint64_t outFrames = uint64_t(outBytes) / out.blockAlign;
    // At the source's end, a frame that starts before the stop but ends
    // after it (the whole frames last less than the time left) counts.
    // (outFrames * blockAlign is at most outBytes, so it fits 64 bits.)
    if (bAtSourceEnd && remain > 0 && out.avgBytesPerSec != 0 &&
        MulDivFloor(int64_t(outFrames * out.blockAlign), uint32_t(kUnitsPerSecond),
                    out.avgBytesPerSec) < remain) {
        ++outFrames;
    }
    if (entryBlockAlign != 0 && outFrames > uint64_t(kNoStopBytes) / entryBlockAlign) {
        return cut;
    }
    const uint64_t bytes = outFrames * entryBlockAlign;
    if (bytes < kNoStopBytes) {
        cut.stopBytes = static_cast<uint32_t>(bytes);
    }
    return cut;
}

int64_t StopFrame(int64_t rtStop, uint32_t samplesPerSec, bool bAtSourceEnd) {
    int64_t frame = MulDivFloor(rtStop, samplesPerSec, uint32_t(kUnitsPerSecond));
    // rtStop * rate leaves a remainder exactly when ((rtStop mod 10^7) *
    // rate) mod 10^7 is not 0; both factors are below 2^32.
    if (bAtSourceEnd && rtStop > 0 && frame < kMax64 &&
        (uint64_t(rtStop) % uint64_t(kUnitsPerSecond)) * samplesPerSec %
                uint64_t(kUnitsPerSecond) !=
            0) {
        ++frame;
    }
    return frame;
}

} // namespace FillMath
