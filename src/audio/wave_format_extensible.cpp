// CWaveFormatExtensible: whole-record copies, the extensible builders and
// the default speaker layouts.
#include "audio/wave_format.h"

// The base starts empty on purpose: operator= copies field by field.
// NOLINTNEXTLINE(bugprone-copy-constructor-init)
CWaveFormatExtensible::CWaveFormatExtensible(const CWaveFormatExtensible& other) : CWaveFormatEx() {
    *this = other;
}

CWaveFormatExtensible& CWaveFormatExtensible::operator=(const CWaveFormatExtensible& other) {
    // Field by field rather than through CWaveFormatEx::operator=, whose PCM
    // rule would keep this record's cbSize.
    wFormatTag = other.wFormatTag;
    nChannels = other.nChannels;
    nSamplesPerSec = other.nSamplesPerSec;
    nAvgBytesPerSec = other.nAvgBytesPerSec;
    nBlockAlign = other.nBlockAlign;
    wBitsPerSample = other.wBitsPerSample;
    cbSize = other.cbSize;
    wValidBitsPerSample = other.wValidBitsPerSample;
    dwChannelMask = other.dwChannelMask;
    SubFormat = other.SubFormat;
    return *this;
}

int32_t CWaveFormatExtensible::SetExtensiblePcm(uint32_t samplesPerSec, uint16_t containerBits,
                                                uint16_t channels, uint16_t validBits,
                                                uint32_t channelMask) {
    uint32_t container = containerBits;
    if (validBits == 0) {
        validBits = containerBits;
        // Rounded in 32 bits: containers of 65,529 bits and more round to
        // 65,536, past the 16-bit field; the valid size is checked and the
        // frame size taken from the rounded value.
        container = (container + 7u) & ~7u;
    }
    return SetExtensible(samplesPerSec, container, channels, validBits, channelMask,
                         Kv::kSubtypePcm);
}

int32_t CWaveFormatExtensible::SetExtensibleIeeeFloat(uint32_t samplesPerSec,
                                                      uint16_t containerBits, uint16_t channels,
                                                      uint16_t validBits, uint32_t channelMask) {
    if (validBits == 0) {
        validBits = containerBits;
    }
    return SetExtensible(samplesPerSec, containerBits, channels, validBits, channelMask,
                         Kv::kSubtypeIeeeFloat);
}

int32_t CWaveFormatExtensible::SetExtensible(uint32_t samplesPerSec, uint32_t containerBits,
                                             uint16_t channels, uint16_t validBits,
                                             uint32_t channelMask, const Kv::WaveGuid& subFormat) {
    const uint32_t frameBytes = channels * ((containerBits + 7u) / 8u);
    if (validBits > containerBits || !Kv::FitsFormatRecord(frameBytes, samplesPerSec)) {
        return 0;
    }
    wFormatTag = Kv::kFormatTagExtensible;
    nChannels = channels;
    nSamplesPerSec = samplesPerSec;
    nAvgBytesPerSec = samplesPerSec * frameBytes;
    nBlockAlign = static_cast<uint16_t>(frameBytes);
    // A container rounded past the 16-bit field is held at 65,535 bits: the
    // record stays consistent (valid size within it, the same whole bytes).
    wBitsPerSample = static_cast<uint16_t>(containerBits > 0xFFFFu ? 0xFFFFu : containerBits);
    cbSize = Kv::kExtensibleExtraBytes;
    wValidBitsPerSample = validBits;
    dwChannelMask = channelMask != 0 ? channelMask : GetDefaultChannelMask(channels);
    SubFormat = subFormat;
    return 1;
}

uint32_t CWaveFormatExtensible::GetDefaultChannelMask(uint16_t channels) {
    // Speaker bits: front left 0x1, front right 0x2, front centre 0x4, low
    // frequency 0x8, back left 0x10, back right 0x20, back centre 0x100,
    // side left 0x200, side right 0x400.
    switch (channels) {
    case 1:
        return 0x1;
    case 2:
        return 0x3;
    case 3:
        return 0x7;
    case 4:
        return 0x33;
    case 5:
        return 0x37;
    case 6:
        return 0x3F;
    case 7:
        return 0x13F;
    case 8:
        return 0x63F;
    default:
        return Kv::kSpeakerAll;
    }
}
