/*
 * Converts single samples between their stored bytes and the mixer's working values. Integer loads
 * put a sample's top bit at bit 31 whatever its size, so sizes can be added together directly, and
 * LoadUnit builds on that scale for float work.
 */
#include "sample_codec.h"

#include <cstring>

namespace KvRef {

int64_t LoadScaled32(const uint8_t* p, uint16_t bits) {
    switch (bits) {
    case 8:
        return static_cast<int64_t>(static_cast<int32_t>(p[0]) - 128) * (int64_t{1} << 24);
    case 16:
        return static_cast<int64_t>(static_cast<int16_t>(p[0] | (p[1] << 8))) * (int64_t{1} << 16);
    case 24: {
        // The bytes land in bits 8 to 31, so the cast takes the sign from the sample's own top
        // bit: FF FF FF gives -256, which is -1 at this scale.
        uint32_t u = static_cast<uint32_t>(p[0]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
                     static_cast<uint32_t>(p[2]) << 24;
        return static_cast<int32_t>(u);
    }
    default: {
        uint32_t u = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
        return static_cast<int32_t>(u);
    }
    }
}

void StoreScaled32(uint8_t* p, uint16_t bits, int64_t value) {
    // 16-bit 30000 + 10000 arrives as 40000 << 16, beyond int32, and is stored as 32767.
    if (value > INT32_MAX) {
        value = INT32_MAX;
    } else if (value < INT32_MIN) {
        value = INT32_MIN;
    }
    uint32_t u = static_cast<uint32_t>(static_cast<int32_t>(value));
    switch (bits) {
    case 8:
        // The XOR puts the 128 offset back: 200 loads as 72 << 24 and leaves as 0x48 ^ 0x80, again
        // 200.
        p[0] = static_cast<uint8_t>((u >> 24) ^ 0x80u);
        break;
    case 16:
        p[0] = static_cast<uint8_t>(u >> 16);
        p[1] = static_cast<uint8_t>(u >> 24);
        break;
    case 24:
        p[0] = static_cast<uint8_t>(u >> 8);
        p[1] = static_cast<uint8_t>(u >> 16);
        p[2] = static_cast<uint8_t>(u >> 24);
        break;
    default:
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
        p[3] = static_cast<uint8_t>(u >> 24);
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
    // Nothing is clamped here: a sum of 1.5 is stored as 1.5.
    float f = static_cast<float>(value);
    std::memcpy(p, &f, sizeof f);
}

} // namespace KvRef
