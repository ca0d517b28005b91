// The format of uncompressed audio as the reference engine keeps it: the
// facts of a WAV file's fmt chunk that matter for mixing, independent of the
// SDK structures.
//
// Pure code: fixed-width integers only.
#pragma once

#include <cstdint>

namespace KvRef {

enum class SampleKind { Int, Float };

struct PcmFormat {
    uint32_t samplesPerSec = 0;
    uint16_t channels = 0;
    // Bits of the container of one sample: 8, 16, 24 or 32. 8-bit samples
    // are unsigned (silence 0x80), the others signed; Float is 32 only.
    uint16_t bitsPerSample = 0;
    // Bits that carry signal, left-justified in the container; equal to
    // bitsPerSample unless an extensible header says fewer.
    uint16_t validBitsPerSample = 0;
    SampleKind kind = SampleKind::Int;
    // The file used WAVE_FORMAT_EXTENSIBLE; channelMask is its mask (0 for a
    // plain header).
    bool extensible = false;
    uint32_t channelMask = 0;

    uint32_t BytesPerSample() const { return bitsPerSample / 8u; }
    uint32_t BlockAlignBytes() const { return channels * BytesPerSample(); }
    uint32_t BytesPerSec() const { return BlockAlignBytes() * samplesPerSec; }
    uint8_t SilenceByte() const { return bitsPerSample == 8 ? 0x80 : 0x00; }
};

// Integer PCM, plain header, every container bit valid.
inline PcmFormat IntFormat(uint32_t samplesPerSec, uint16_t bits, uint16_t channels) {
    PcmFormat f;
    f.samplesPerSec = samplesPerSec;
    f.channels = channels;
    f.bitsPerSample = bits;
    f.validBitsPerSample = bits;
    return f;
}

// 32-bit IEEE float, plain header.
inline PcmFormat FloatFormat(uint32_t samplesPerSec, uint16_t channels) {
    PcmFormat f = IntFormat(samplesPerSec, 32, channels);
    f.kind = SampleKind::Float;
    return f;
}

} // namespace KvRef
