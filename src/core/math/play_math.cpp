/*
 * Reduces selections, track extents and read results to ranges and frame counts, with zero frame
 * sizes answered before any division.
 */
#include "core/math/play_math.h"

#include "core/math/fill_math.h"

namespace PlayMath {

bool SelectionIsEmpty(int64_t start, int64_t end) {
    // Unsigned subtraction wraps where signed could overflow; a length of exactly 2^32 also counts
    // as empty.
    const uint64_t length = uint64_t(end) - uint64_t(start);
    return static_cast<uint32_t>(length) == 0;
}

void WidenByExtent(int64_t& rangeStart, int64_t& rangeEnd, int64_t a, int64_t length) {
    const int64_t end = FillMath::AddSaturate(a, length);
    if (rangeEnd == -1) {
        rangeStart = a;
        rangeEnd = end;
        return;
    }
    if (a < rangeStart) {
        rangeStart = a;
    }
    if (end > rangeEnd) {
        rangeEnd = end;
    }
}

uint64_t SampleFrames(int64_t cbSample, uint32_t blockAlign) {
    if (cbSample <= 0 || blockAlign == 0) {
        return 0;
    }
    return uint64_t(cbSample) / blockAlign;
}

ReadCount CountRead(bool bPassThrough, uint32_t cbRead, double amount, uint32_t entryBlockAlign) {
    ReadCount count{0, 0.0};
    if (entryBlockAlign == 0) {
        return count;
    }
    if (bPassThrough) {
        // The amount must fit 32 unsigned bits or this cast is undefined; 10 at 4 bytes a frame
        // gives 2 whole, 2.5 fractional.
        count.frames = static_cast<uint32_t>(amount) / entryBlockAlign;
        count.framesD = amount / entryBlockAlign;
    } else {
        count.frames = cbRead / entryBlockAlign;
        count.framesD = count.frames;
    }
    return count;
}

} // namespace PlayMath
