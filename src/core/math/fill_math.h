// The arithmetic of filling a sample: frames asked for, the cut at the stop
// position, sample durations and time stamps. Pure functions of their
// arguments: no COM, no state, callable from any thread.
//
// Units: REFERENCE_TIME values are 64-bit counts of 100 ns units
// (kUnitsPerSecond a second); byte counts and frame counts are 32-bit
// unsigned as the fill keeps them.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace FillMath {

constexpr int64_t kUnitsPerSecond = 10000000;

// No stop bound applies: the fill's stop bytes while m_rtStop is 0, and
// whenever the stop lies further away than a 32-bit byte count reaches.
constexpr uint32_t kNoStopBytes = 0xFFFFFFFFu;

// What a fill reports when the engine's reader answers outside its
// contract (more bytes than asked for, an amount that is negative, not a
// number or beyond any 32-bit buffer): HRESULT_FROM_WIN32(ERROR_INVALID_DATA).
constexpr int32_t kBadReadResult = static_cast<int32_t>(0x8007000Du);

// a * b / c for a >= 0, truncating, without the overflow of forming a * b
// in 64 bits; INT64_MAX when the quotient itself does not fit. c == 0 gives
// 0. A negative a counts as 0.
int64_t MulDivFloor(int64_t a, uint32_t b, uint32_t c);

// a - b, held at the 64-bit limits instead of wrapping. Inline, as the
// helpers below that every fill and every piece calls: a call costs more
// than their work.
inline int64_t SubSaturate(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return result;
}
inline int64_t AddSaturate(int64_t a, int64_t b) {
    int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return result;
}

// Truncation toward zero of a double into a 64-bit or 32-bit signed value;
// a value outside the range is held at its nearest limit, NaN gives 0.
inline int64_t TruncToInt64(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exact in a double; every double below it converts.
    if (value >= 9223372036854775808.0) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value < -9223372036854775808.0) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}
inline int32_t TruncToInt32(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 2147483648.0) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value <= -2147483649.0) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// The frames asked for a sample of `frames` output frames at playback rate
// `rate`: magnitudes below 1 scale the count down (truncated), every other
// rate, NaN included, leaves it whole.
inline uint32_t FramesForRate(uint32_t frames, float rate) {
    const float r = std::fabs(rate);
    if (r < 1.0f) {
        return static_cast<uint32_t>(static_cast<double>(r) * static_cast<double>(frames));
    }
    return frames;
}

// The bytes of an entry's format asked for `frames` output frames, at most
// `cbLimit` and in whole entry frames. entryBlockAlign 0 asks for nothing.
inline uint32_t RequestBytes(uint32_t frames, uint32_t entryBlockAlign, uint32_t cbLimit) {
    if (entryBlockAlign == 0) {
        return 0;
    }
    const uint64_t wanted = uint64_t(frames) * entryBlockAlign;
    const uint64_t limit = uint64_t(cbLimit / entryBlockAlign) * entryBlockAlign;
    return static_cast<uint32_t>(wanted < limit ? wanted : limit);
}

// The output format that the stop arithmetic uses.
struct OutputFormat {
    uint32_t blockAlign;
    uint32_t avgBytesPerSec;
};

// The cut of one entry's request at the stop position, for a fill whose
// next sample starts at rtPosition and that asks for `request` bytes in an
// entry format of entryBlockAlign bytes a frame. bAtSourceEnd: the stop is
// the source's end (its duration, truncated to 100 ns), and the output
// frame it lies in is counted whole, so that the cut keeps the source's
// last frame.
struct StopCut {
    // Bytes of the entry's format from rtPosition to rtStop in whole output
    // frames (rounded up at the source's end, down elsewhere);
    // kNoStopBytes when that does not fit 32 bits.
    uint32_t stopBytes;
    // The request reaches past the stop: duration of the request > time
    // left (the time left may be negative).
    bool bPastStop;
};
StopCut CutAtStop(int64_t rtStop, int64_t rtPosition, uint32_t request, uint32_t entryBlockAlign,
                  OutputFormat out, bool bAtSourceEnd = false);

// The output frame a stop position falls on, trunc(rtStop * samplesPerSec
// / 10,000,000), the truncation the start frame of a run uses; rounded up
// instead when bAtSourceEnd (the stop is the source's duration, itself
// truncated to 100 ns, and the frame it lies in is the source's last). A
// stop of 0 or less is frame 0; a stop beyond the 64-bit frame range is
// held at INT64_MAX. No rate: frame 0.
int64_t StopFrame(int64_t rtStop, uint32_t samplesPerSec, bool bAtSourceEnd);

// StopFrame of the last stop asked for. The stop, the rate and the end mark
// rarely change between fills, so the frame is measured again only when one
// of them does; the answer is StopFrame's whatever came before. Owned by
// the filling thread.
class StopFrameMemo {
public:
    int64_t Get(int64_t rtStop, uint32_t samplesPerSec, bool bAtSourceEnd) {
        if (!m_bValid || rtStop != m_rtStop || samplesPerSec != m_samplesPerSec ||
            bAtSourceEnd != m_bAtSourceEnd) {
            m_frame = StopFrame(rtStop, samplesPerSec, bAtSourceEnd);
            m_rtStop = rtStop;
            m_samplesPerSec = samplesPerSec;
            m_bAtSourceEnd = bAtSourceEnd;
            m_bValid = true;
        }
        return m_frame;
    }

private:
    int64_t m_rtStop = 0;
    int64_t m_frame = 0;
    uint32_t m_samplesPerSec = 0;
    bool m_bAtSourceEnd = false;
    bool m_bValid = false;
};

// The cut of one entry's request at the stop frame, for uncompressed output:
// the run's next sample starts at output frame nextFrame, and the bytes up
// to the stop are the whole frames from there to stopFrame (none once
// past it); bPastStop when the request asks for more frames than that.
// stopBytes is kNoStopBytes when that does not fit 32 bits.
inline StopCut CutAtStopFrame(int64_t stopFrame, int64_t nextFrame, uint32_t request,
                              uint32_t entryBlockAlign) {
    StopCut cut{kNoStopBytes, false};
    if (entryBlockAlign == 0) {
        return cut; // such an entry asks for nothing
    }
    int64_t left = SubSaturate(stopFrame, nextFrame);
    if (left < 0) {
        left = 0;
    }
    cut.bPastStop = int64_t(request / entryBlockAlign) > left;
    if (uint64_t(left) < uint64_t(kNoStopBytes) / entryBlockAlign) {
        cut.stopBytes = static_cast<uint32_t>(uint64_t(left) * entryBlockAlign);
    }
    return cut;
}

// The duration of a sample of framesD output frames:
// (blockAlign * 10,000,000) * framesD / avgBytesPerSec, truncated toward
// zero. 0 for an empty average rate.
inline int64_t SampleDuration(double framesD, OutputFormat out) {
    if (out.avgBytesPerSec == 0) {
        return 0;
    }
    const double unitsPerFrame = static_cast<double>(out.blockAlign) * double(kUnitsPerSecond);
    return TruncToInt64(unitsPerFrame * framesD / static_cast<double>(out.avgBytesPerSec));
}

// The seeking rate that stamps are divided by: a rate that is not a
// positive number stamps at 1.0.
inline double StampRate(double dRate) {
    return dRate > 0.0 ? dRate : 1.0;
}

// The time stamps of a sample: the stream time and the duration divided by
// the seeking rate (StampRate), the start truncated to 64 bits, the length
// to 32 bits before it is added.
struct Stamps {
    int64_t rtStart;
    int64_t rtStop;
};
inline Stamps StampSample(int64_t rtStreamTime, int64_t rtDuration, double dRate) {
    dRate = StampRate(dRate);
    Stamps stamps;
    stamps.rtStart = TruncToInt64(static_cast<double>(rtStreamTime) / dRate);
    const int32_t length = TruncToInt32(static_cast<double>(rtDuration) / dRate);
    stamps.rtStop = AddSaturate(stamps.rtStart, length);
    return stamps;
}

// DSS pass-through counts the reader's amount in bytes of 2-byte decoded
// samples: the excess bytes of a block past the stop halved into samples
// (an unsigned shift, so at most 2^31 - 1), and the amount that a block
// trimmed to `samples` stands for.
inline int DssSamplesOfBytes(uint32_t bytes) {
    return static_cast<int>(bytes >> 1);
}
inline double DssBytesOfSamples(int samples) {
    return 2.0 * samples;
}

// The silence byte of a format with this many bits per sample.
inline uint8_t SilenceByte(uint32_t bitsPerSample) {
    return bitsPerSample == 8 ? 0x80 : 0x00;
}

} // namespace FillMath
