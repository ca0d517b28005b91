// CWaveFormatEx and CWaveFormatExtensible: uncompressed audio formats as
// values, byte for byte the SDK's WAVEFORMATEX (18 bytes) and
// WAVEFORMATEXTENSIBLE (40 bytes), with the builders that fill them.
//
// The bytes of these records are the format block of the output pin's media
// type: reinterpret_cast<const WAVEFORMATEX*>(&record) is the SDK structure.
// Both are packed and little-endian, with no gaps, and every byte is a field,
// so a record's object representation is exactly its format block.
//
// Pure code: fixed-width integers only, no platform headers.
//
// Thread safety: plain values; whoever owns a record guards it (the stream's
// records are guarded by its stream lock).
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/wave_subtype.h"

namespace Kv {

// Format tags (wFormatTag).
inline constexpr uint16_t kFormatTagPcm = 0x0001;
inline constexpr uint16_t kFormatTagIeeeFloat = 0x0003;
inline constexpr uint16_t kFormatTagExtensible = 0xFFFE;

// cbSize of an extensible record: the bytes that follow the first 18.
inline constexpr uint16_t kExtensibleExtraBytes = 22;

// Channel mask meaning "every speaker" (the default for unusual counts).
inline constexpr uint32_t kSpeakerAll = 0x80000000u;

// Whether a frame of frameBytes (all channels, at most 65,535 * 8,192 here)
// at samplesPerSec fits the record's fields: nBlockAlign is 16 bits,
// nAvgBytesPerSec 32. A format that does not fit is refused by every
// builder, so that no wrapped field ever reaches a media type.
inline constexpr bool FitsFormatRecord(uint32_t frameBytes, uint32_t samplesPerSec) {
    return frameBytes <= 0xFFFFu && uint64_t{frameBytes} * samplesPerSec <= 0xFFFFFFFFu;
}

} // namespace Kv

#pragma pack(push, 1)

// A WAVEFORMATEX value, all zero when constructed.
//
// Builders write the 18 bytes only, even when the record is the first part
// of a CWaveFormatExtensible, and set cbSize to 0, so the record then reads
// as a plain format whatever the bytes after it hold. A format whose block
// (all channels) passes 65,535 bytes or whose byte rate passes 2^32 - 1 is
// refused: the builder returns 0 (FALSE) and writes nothing. Otherwise it
// returns nonzero (TRUE).
class CWaveFormatEx {
public:
    CWaveFormatEx() = default;

    // A copy is made as an assignment onto a fresh (all-zero) record: for
    // tags 0 and 1 the copy's cbSize is therefore 0.
    CWaveFormatEx(const CWaveFormatEx& other);

    // Copies wFormatTag through wBitsPerSample (16 bytes). cbSize is copied
    // too unless other's tag is 0 or 1 (PCM), in which case this record's
    // cbSize keeps its value. Returns *this.
    CWaveFormatEx& operator=(const CWaveFormatEx& other);

    // Integer PCM: wBitsPerSample is stored as given (12 stays 12), while the
    // block holds each sample in whole bytes, (bits + 7) / 8;
    // nAvgBytesPerSec is nBlockAlign times the rate.
    int32_t SetPcm(uint32_t samplesPerSec, uint16_t bitsPerSample, uint16_t channels);

    // 32-bit IEEE float: nBlockAlign = 4 x channels, nAvgBytesPerSec =
    // 4 x channels x rate.
    int32_t SetIeeeFloat(uint32_t samplesPerSec, uint16_t channels);

    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;  // sample frames per second
    uint32_t nAvgBytesPerSec = 0; // bytes per second
    uint16_t nBlockAlign = 0;     // bytes per sample frame, all channels
    uint16_t wBitsPerSample = 0;  // bits of one sample's container
    uint16_t cbSize = 0;          // bytes of extension that follow: 0 or 22
};

// A WAVEFORMATEXTENSIBLE value, all 40 bytes zero when constructed. It is a
// CWaveFormatEx (its first 18 bytes), so the plain builders and fields apply
// to it directly.
class CWaveFormatExtensible : public CWaveFormatEx {
public:
    CWaveFormatExtensible() = default;

    // Copying one extensible record onto another copies all 40 bytes, cbSize
    // included whatever the tag: the copy is the same format block as the
    // source. (The PCM rule of CWaveFormatEx applies only to copies made
    // through a CWaveFormatEx.)
    CWaveFormatExtensible(const CWaveFormatExtensible& other);
    CWaveFormatExtensible& operator=(const CWaveFormatExtensible& other);

    // Assigning a plain record follows the CWaveFormatEx rule on the first
    // 18 bytes and leaves the 22 extension bytes as they were.
    using CWaveFormatEx::operator=;

    // Integer PCM in an extensible record. With validBits 0 the valid size
    // is containerBits and the container is rounded up to whole bytes (20
    // becomes 24); with validBits given the container is used as it is, and
    // a valid size above it is refused, as is a block past 65,535 bytes or a
    // byte rate past 2^32 - 1. A channelMask of 0 means
    // GetDefaultChannelMask(channels). Returns nonzero (TRUE) after writing
    // all 40 bytes; 0 (FALSE) on refusal, with nothing written.
    int32_t SetExtensiblePcm(uint32_t samplesPerSec, uint16_t containerBits, uint16_t channels,
                             uint16_t validBits, uint32_t channelMask);

    // IEEE float in an extensible record: as SetExtensiblePcm, except that
    // the container is never rounded and SubFormat is the float subtype.
    int32_t SetExtensibleIeeeFloat(uint32_t samplesPerSec, uint16_t containerBits,
                                   uint16_t channels, uint16_t validBits, uint32_t channelMask);

    // The usual speaker layout for a channel count: 1 front left; 2 stereo;
    // 3 adds front centre; 4 quad; 5 quad plus centre; 6 the 5.1 layout;
    // 7 adds back centre; 8 adds side left and right. Any other count, 0
    // included, gets kSpeakerAll.
    static uint32_t GetDefaultChannelMask(uint16_t channels);

    uint16_t wValidBitsPerSample = 0; // bits of precision inside the container
    uint32_t dwChannelMask = 0;       // one bit per speaker position
    Kv::WaveGuid SubFormat = {};      // kSubtypePcm or kSubtypeIeeeFloat

private:
    // Shared by both extensible builders once the container is settled (in
    // 32 bits: the PCM builder's rounding may pass the 16-bit range).
    int32_t SetExtensible(uint32_t samplesPerSec, uint32_t containerBits, uint16_t channels,
                          uint16_t validBits, uint32_t channelMask, const Kv::WaveGuid& subFormat);
};

#pragma pack(pop)

static_assert(sizeof(CWaveFormatEx) == 18, "WAVEFORMATEX is 18 bytes");
static_assert(sizeof(CWaveFormatExtensible) == 40, "WAVEFORMATEXTENSIBLE is 40 bytes");
static_assert(offsetof(CWaveFormatEx, wFormatTag) == 0, "layout");
static_assert(offsetof(CWaveFormatEx, nChannels) == 2, "layout");
static_assert(offsetof(CWaveFormatEx, nSamplesPerSec) == 4, "layout");
static_assert(offsetof(CWaveFormatEx, nAvgBytesPerSec) == 8, "layout");
static_assert(offsetof(CWaveFormatEx, nBlockAlign) == 12, "layout");
static_assert(offsetof(CWaveFormatEx, wBitsPerSample) == 14, "layout");
static_assert(offsetof(CWaveFormatEx, cbSize) == 16, "layout");
// A derived class is not standard-layout, so offsetof on it draws a warning;
// both compilers give the real offset of a non-virtual class.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(CWaveFormatExtensible, wValidBitsPerSample) == 18, "layout");
static_assert(offsetof(CWaveFormatExtensible, dwChannelMask) == 20, "layout");
static_assert(offsetof(CWaveFormatExtensible, SubFormat) == 24, "layout");
#pragma GCC diagnostic pop
