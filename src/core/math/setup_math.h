// The arithmetic of track setup and buffer negotiation: the output record
// chosen from the engine's format, the duration of a source, the
// allocator's buffer size and alignment, and the work buffers' size. Pure
// functions of their arguments: no COM, no state, callable from any thread.
//
// Units: durations are 64-bit counts of 100 ns units; byte counts are
// 32-bit as the allocator's properties keep them, except where a size is
// checked against the 32-bit range by its caller.
#pragma once

#include <cstdint>

namespace SetupMath {

// The output record's kind, with its builder on the extensible record.
enum class OutputKind {
    Pcm,                 // SetPcm(rate, bits, channels)
    IeeeFloat,           // SetIeeeFloat(rate, channels)
    ExtensiblePcm,       // SetExtensiblePcm(rate, bits, channels, 0, 0)
    ExtensibleIeeeFloat, // SetExtensibleIeeeFloat(rate, 32, channels, 0, 0)
};

struct OutputChoice {
    OutputKind kind;
    uint16_t channels;
};

// The output record for a mix of `bits` per sample and `mixChannels`: its
// channels are the widest counted track's when `widest` is set. 32 bits are
// float, plain up to stereo; 24 bits are always extensible PCM; any other
// size is plain PCM up to stereo, extensible beyond.
OutputChoice ChooseOutput(uint16_t bits, uint16_t mixChannels, bool widest,
                          uint16_t maxTrackChannels);

// frames * 10,000,000 / samplesPerSec, truncated toward zero as the signed
// division does, without the overflow of forming the product: a length so
// large (or so negative) that its duration passes 64 bits is held at the
// limit. No rate, no timeline: 0.
int64_t DurationOf(int64_t frames, uint32_t samplesPerSec);

// The buffers' address alignment. Allocators take only powers of two (the
// standard one refuses anything else at Commit, so a 6-byte frame would
// never play): the frame size when it is one, else the largest power of two
// that divides it (6 gives 2, 12 gives 4, 3 gives 1). No frame size: 1.
int32_t BufferAlignment(uint32_t blockAlign);

// The allocator's buffer size for a host-set duration of `ms` milliseconds
// (a signed value: a negative duration gives a negative size, refused by
// the caller as any size of 0 or less), computed in floating point in the
// order ms / 1000 * blockAlign * samplesPerSec and truncated; a size
// outside the signed 32-bit range is 0.
int32_t BufferBytesForDuration(int32_t ms, uint32_t blockAlign, uint32_t samplesPerSec);

// The allocator's buffer size without a duration: an eighth of a second
// (blockAlign * samplesPerSec / 8, in unsigned 32-bit arithmetic), or the
// coded sample size when that is larger (codedSampleSize 0 outside
// pass-through). Taken as signed by the caller, so a size past 2^31 is
// refused there.
int32_t DefaultBufferBytes(uint32_t blockAlign, uint32_t samplesPerSec, uint32_t codedSampleSize);

// An entry's work buffer: one second of its data (blockAlign *
// samplesPerSec in unsigned 32-bit arithmetic), or the coded sample size
// when larger (codedSampleSize 0 outside pass-through), and never less than
// `sampleFrames` frames of the entry's format, the most a negotiated sample
// asks of it. The caller refuses a size past the 32-bit range.
uint64_t WorkBufferBytes(uint32_t blockAlign, uint32_t samplesPerSec, uint32_t codedSampleSize,
                         uint64_t sampleFrames);

} // namespace SetupMath
