// Test data for the engine: a ramp that gives every sample of every channel
// a different value, so a dropped, doubled or swapped frame or channel shows.
// Float samples are small exact binary fractions (never NaN).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "refengine/core/pcm_format.h"

namespace KvRefTest {

inline std::vector<uint8_t> Ramp(const KvRef::PcmFormat& f, uint32_t frames, uint32_t seed = 0) {
    std::vector<uint8_t> data(size_t{frames} * f.BlockAlignBytes());
    const uint32_t bytes = f.BytesPerSample();
    for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < f.channels; ++c) {
            uint32_t v = (i + seed) * 0x9E3779B1u + c * 0x7F4A7C15u;
            uint8_t* p = data.data() + (size_t{i} * f.channels + c) * bytes;
            if (f.kind == KvRef::SampleKind::Float) {
                float x = static_cast<float>(static_cast<int>(v % 2001u) - 1000) / 1024.0f;
                std::memcpy(p, &x, sizeof x);
            } else {
                for (uint32_t b = 0; b < bytes; ++b) {
                    p[b] = static_cast<uint8_t>(v >> (8 * ((b + 1) % 4)));
                }
            }
        }
    }
    return data;
}

// A frame-constant track: every sample of frame i holds 16-bit value[i].
inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& values, uint16_t channels = 1) {
    std::vector<uint8_t> data;
    for (int16_t v : values) {
        for (uint16_t c = 0; c < channels; ++c) {
            data.push_back(static_cast<uint8_t>(v));
            data.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
        }
    }
    return data;
}

inline std::vector<int16_t> ToPcm16(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return out;
}

} // namespace KvRefTest
