/*
 * Settles the output format, source duration and buffer sizes before playback, in plain integers
 * and doubles; sizes it cannot represent are left for the caller to refuse.
 */
#include "core/math/setup_math.h"

#include "core/math/fill_math.h"

namespace SetupMath {

OutputChoice ChooseOutput(uint16_t bits, uint16_t mixChannels, bool widest,
                          uint16_t maxTrackChannels) {
    // Picked first, as the count decides plain or extensible: two 16-bit stereo tracks mix to 4
    // channels, extensible, but the widest is 2, plain.
    const uint16_t channels = widest ? maxTrackChannels : mixChannels;
    if (bits == 32) {
        return {channels <= 2 ? OutputKind::IeeeFloat : OutputKind::ExtensibleIeeeFloat, channels};
    }
    if (bits == 24) {
        return {OutputKind::ExtensiblePcm, channels};
    }
    return {channels <= 2 ? OutputKind::Pcm : OutputKind::ExtensiblePcm, channels};
}

int64_t DurationOf(int64_t frames, uint32_t samplesPerSec) {
    const uint32_t units = uint32_t(FillMath::kUnitsPerSecond);
    if (frames >= 0) {
        return FillMath::MulDivFloor(frames, units, samplesPerSec);
    }
    // MulDivFloor takes negatives as 0, so the magnitude goes in and the sign returns after;
    // INT64_MIN has no positive counterpart.
    const int64_t magnitude = frames == INT64_MIN ? INT64_MAX : -frames;
    return -FillMath::MulDivFloor(magnitude, units, samplesPerSec);
}

int32_t BufferAlignment(uint32_t blockAlign) {
    if (blockAlign == 0) {
        return 1;
    }
    // Ands the value with its two's complement negation, leaving the lowest set bit: 12 gives 4.
    return static_cast<int32_t>(blockAlign & (~blockAlign + 1));
}

int32_t BufferBytesForDuration(int32_t ms, uint32_t blockAlign, uint32_t samplesPerSec) {
    const double bytes = ms / 1000.0 * blockAlign * samplesPerSec;
    // Must precede the cast, which is undefined for a double outside the target's range.
    if (bytes >= 2147483648.0 || bytes <= -2147483648.0) {
        return 0;
    }
    return static_cast<int32_t>(bytes);
}

int32_t DefaultBufferBytes(uint32_t blockAlign, uint32_t samplesPerSec, uint32_t codedSampleSize) {
    uint32_t cb = (blockAlign * samplesPerSec) / 8;
    if (codedSampleSize > cb) {
        cb = codedSampleSize;
    }
    return static_cast<int32_t>(cb);
}

uint64_t WorkBufferBytes(uint32_t blockAlign, uint32_t samplesPerSec, uint32_t codedSampleSize,
                         uint64_t sampleFrames) {
    uint64_t cb = uint32_t(blockAlign * samplesPerSec);
    if (codedSampleSize > cb) {
        cb = codedSampleSize;
    }
    // Formed in 64 bits, so a size just past 32 bits reaches the caller's check unwrapped.
    const uint64_t cbSample = sampleFrames * blockAlign;
    return cbSample > cb ? cbSample : cb;
}

} // namespace SetupMath
