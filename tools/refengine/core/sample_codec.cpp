/*
 * Converts samples between their stored form and two working scales: integers left-justified in 32
 * bits, and doubles where full scale is 1. Templates on the bit size do the work; the run
 * functions switch on the size once and enter the matching loop, so no inner loop tests it.
 * Integer sums are kept in 64 bits and clipped only when stored, while float output is not clipped
 * to full scale. An integer size other than 8, 16 or 24 is handled as 32.
 */
#include "refengine/core/sample_codec.h"

#include <cstring>

namespace KvRef {
namespace {

// The loads and stores of one sample size, inlined into the run loops. The
// byte loads compile to single unaligned loads; with a step of 1 the loops
// over 8-, 16- and 32-bit samples vectorise.
template <int Bits> inline int32_t Load32(const uint8_t* p);
// Flipping the top bit makes the unsigned sample signed: 0x80 becomes 0, 0x00 becomes -2^31 and
// 0xFF becomes 0x7F000000.
template <> inline int32_t Load32<8>(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0] ^ 0x80u) << 24);
}
template <> inline int32_t Load32<16>(const uint8_t* p) {
    uint16_t u;
    std::memcpy(&u, p, sizeof u);
    return static_cast<int32_t>(static_cast<uint32_t>(u) << 16);
}
// The three bytes fill the top of the word, so the sign bit lands in its place: FF FF FF gives
// 0xFFFFFF00, which is -256, or -1 at 24 bits.
template <> inline int32_t Load32<24>(const uint8_t* p) {
    const uint32_t u = static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                       static_cast<uint32_t>(p[2]) << 24;
    return static_cast<int32_t>(u);
}
template <> inline int32_t Load32<32>(const uint8_t* p) {
    uint32_t u;
    std::memcpy(&u, p, sizeof u);
    return static_cast<int32_t>(u);
}

// Clamps before narrowing, which would wrap. Two 16-bit samples of 30000 sum to 3932160000 at this
// scale, become 0x7FFFFFFF and are stored as 32767.
inline uint32_t Saturate32(int64_t value) {
    const int64_t v = value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : value;
    return static_cast<uint32_t>(static_cast<int32_t>(v));
}

template <int Bits> inline void Store32(uint8_t* p, uint32_t u);
template <> inline void Store32<8>(uint8_t* p, uint32_t u) {
    p[0] = static_cast<uint8_t>((u >> 24) ^ 0x80u);
}
// Keeps the top half and drops the rest without rounding; a lone sample from Load32<16> comes back
// unchanged.
template <> inline void Store32<16>(uint8_t* p, uint32_t u) {
    const uint16_t h = static_cast<uint16_t>(u >> 16);
    std::memcpy(p, &h, sizeof h);
}
template <> inline void Store32<24>(uint8_t* p, uint32_t u) {
    p[0] = static_cast<uint8_t>(u >> 8);
    p[1] = static_cast<uint8_t>(u >> 16);
    p[2] = static_cast<uint8_t>(u >> 24);
}
template <> inline void Store32<32>(uint8_t* p, uint32_t u) {
    std::memcpy(p, &u, sizeof u);
}

// Steps count samples, not bytes, and acc must already hold the running sums. Spread is a template
// argument, so the choice of input sample is settled before the loop runs.
template <int Bits, bool Spread>
void AddFrames(const uint8_t* in, size_t inStep, int64_t* acc, size_t accStep, size_t channels,
               size_t frames) {
    constexpr size_t kBytes = Bits / 8;
    // Frames packed on both sides form one flat run, so a single loop with step 1 covers them. A
    // track stacked beside others leaves gaps in acc and takes the loop below.
    if (!Spread && inStep == channels && accStep == channels) {
        const size_t count = frames * channels;
        for (size_t k = 0; k < count; ++k) {
            acc[k] += Load32<Bits>(in + k * kBytes);
        }
        return;
    }
    for (size_t f = 0; f < frames; ++f, in += inStep * kBytes, acc += accStep) {
        for (size_t c = 0; c < channels; ++c) {
            // With Spread each channel adds the frame's first sample. acc moves on by accStep, so
            // the channels of other stacked tracks are left alone.
            acc[c] += Load32<Bits>(in + (Spread ? 0 : c * kBytes));
        }
    }
}

template <int Bits>
void AddFramesOf(const uint8_t* in, size_t inStep, bool spread, int64_t* acc, size_t accStep,
                 size_t channels, size_t frames) {
    if (spread) {
        AddFrames<Bits, true>(in, inStep, acc, accStep, channels, frames);
    } else {
        AddFrames<Bits, false>(in, inStep, acc, accStep, channels, frames);
    }
}

template <int Bits> void StoreRun(uint8_t* out, const int64_t* acc, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        Store32<Bits>(out + k * (Bits / 8), Saturate32(acc[k]));
    }
}

// A double holds each 32-bit value exactly and the divisor is 2^31, so nothing is rounded: a
// 16-bit 16384 becomes 0.5 and -32768 becomes -1.0. out is packed, channels values a frame,
// whatever inStep is.
template <int Bits>
void LoadIntUnitFrames(const uint8_t* in, size_t inStep, bool spread, double* out, size_t channels,
                       size_t frames) {
    constexpr size_t kBytes = Bits / 8;
    for (size_t f = 0; f < frames; ++f, in += inStep * kBytes, out += channels) {
        for (size_t c = 0; c < channels; ++c) {
            out[c] =
                static_cast<double>(Load32<Bits>(in + (spread ? 0 : c * kBytes))) / 2147483648.0;
        }
    }
}

} // namespace

int64_t LoadScaled32(const uint8_t* p, uint16_t bits) {
    switch (bits) {
    case 8:
        return Load32<8>(p);
    case 16:
        return Load32<16>(p);
    case 24:
        return Load32<24>(p);
    default:
        return Load32<32>(p);
    }
}

void StoreScaled32(uint8_t* p, uint16_t bits, int64_t value) {
    const uint32_t u = Saturate32(value);
    switch (bits) {
    case 8:
        Store32<8>(p, u);
        break;
    case 16:
        Store32<16>(p, u);
        break;
    case 24:
        Store32<24>(p, u);
        break;
    default:
        Store32<32>(p, u);
        break;
    }
}

double LoadUnit(const uint8_t* p, const PcmFormat& format) {
    if (format.kind == SampleKind::Float) {
        float f;
        std::memcpy(&f, p, sizeof f);
        return f;
    }
    return static_cast<double>(LoadScaled32(p, format.bitsPerSample)) / 2147483648.0;
}

void StoreFloat(uint8_t* p, double value) {
    float f = static_cast<float>(value);
    std::memcpy(p, &f, sizeof f);
}

void AddScaled32Frames(const uint8_t* in, uint16_t bits, size_t inStep, bool spread, int64_t* acc,
                       size_t accStep, size_t channels, size_t frames) {
    switch (bits) {
    case 8:
        AddFramesOf<8>(in, inStep, spread, acc, accStep, channels, frames);
        break;
    case 16:
        AddFramesOf<16>(in, inStep, spread, acc, accStep, channels, frames);
        break;
    case 24:
        AddFramesOf<24>(in, inStep, spread, acc, accStep, channels, frames);
        break;
    default:
        AddFramesOf<32>(in, inStep, spread, acc, accStep, channels, frames);
        break;
    }
}

void StoreScaled32Run(uint8_t* out, uint16_t bits, const int64_t* acc, size_t count) {
    switch (bits) {
    case 8:
        StoreRun<8>(out, acc, count);
        break;
    case 16:
        StoreRun<16>(out, acc, count);
        break;
    case 24:
        StoreRun<24>(out, acc, count);
        break;
    default:
        StoreRun<32>(out, acc, count);
        break;
    }
}

void LoadUnitFrames(const uint8_t* in, const PcmFormat& format, size_t inStep, bool spread,
                    double* out, size_t channels, size_t frames) {
    // Floats are widened as they are, with no scaling. They are read by memcpy because in need not
    // be aligned for a float.
    if (format.kind == SampleKind::Float) {
        for (size_t f = 0; f < frames; ++f, in += inStep * sizeof(float), out += channels) {
            for (size_t c = 0; c < channels; ++c) {
                float x;
                std::memcpy(&x, in + (spread ? 0 : c * sizeof x), sizeof x);
                out[c] = x;
            }
        }
        return;
    }
    switch (format.bitsPerSample) {
    case 8:
        LoadIntUnitFrames<8>(in, inStep, spread, out, channels, frames);
        break;
    case 16:
        LoadIntUnitFrames<16>(in, inStep, spread, out, channels, frames);
        break;
    case 24:
        LoadIntUnitFrames<24>(in, inStep, spread, out, channels, frames);
        break;
    default:
        LoadIntUnitFrames<32>(in, inStep, spread, out, channels, frames);
        break;
    }
}

// Narrowing rounds to float precision but doesn't limit the value: a sum of 1.5 is stored as 1.5.
void StoreFloatRun(uint8_t* out, const double* v, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        const float f = static_cast<float>(v[k]);
        std::memcpy(out + k * sizeof f, &f, sizeof f);
    }
}

} // namespace KvRef
