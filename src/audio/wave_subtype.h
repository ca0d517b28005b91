// The 16-byte GUID of a wave format's SubFormat, and the two subtypes that
// uncompressed output uses.
//
// Pure code: no platform headers, so the records that hold it can be built
// and tested anywhere. The layout is the Windows GUID's, so the bytes of a
// WaveGuid can be compared with (or passed as) a GUID of the SDK.
#pragma once

#include <cstdint>
#include <cstring>

namespace Kv {

// Data1, Data2 and Data3 are stored little-endian, Data4 as plain bytes: the
// standard GUID byte order.
struct WaveGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(WaveGuid) == 16, "a GUID is 16 bytes");

// {00000001-0000-0010-8000-00AA00389B71}: integer PCM.
inline constexpr WaveGuid kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// {00000003-0000-0010-8000-00AA00389B71}: IEEE float.
inline constexpr WaveGuid kSubtypeIeeeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Byte-wise comparison with any 16-byte GUID-layout value, such as the SDK's
// GUID; pOther must point to 16 readable bytes.
inline bool IsSameGuid(const WaveGuid& guid, const void* pOther) {
    return std::memcmp(&guid, pOther, sizeof(WaveGuid)) == 0;
}

inline bool operator==(const WaveGuid& a, const WaveGuid& b) {
    return IsSameGuid(a, &b);
}
inline bool operator!=(const WaveGuid& a, const WaveGuid& b) {
    return !(a == b);
}

} // namespace Kv
