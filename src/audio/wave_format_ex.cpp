// CWaveFormatEx: the copy rule and the plain PCM and float builders.
#include "audio/wave_format.h"

namespace {

// Bytes that hold one sample of the given size: bits rounded up to bytes.
uint32_t BytesPerSample(uint32_t bits) {
    return (bits + 7) / 8;
}

} // namespace

CWaveFormatEx::CWaveFormatEx(const CWaveFormatEx& other) : CWaveFormatEx() {
    *this = other;
}

CWaveFormatEx& CWaveFormatEx::operator=(const CWaveFormatEx& other) {
    // Read the tag before writing anything, so self-assignment is harmless.
    const bool bKeepSize = other.wFormatTag == 0 || other.wFormatTag == Kv::kFormatTagPcm;
    wFormatTag = other.wFormatTag;
    nChannels = other.nChannels;
    nSamplesPerSec = other.nSamplesPerSec;
    nAvgBytesPerSec = other.nAvgBytesPerSec;
    nBlockAlign = other.nBlockAlign;
    wBitsPerSample = other.wBitsPerSample;
    if (!bKeepSize) {
        cbSize = other.cbSize;
    }
    return *this;
}

int32_t CWaveFormatEx::SetPcm(uint32_t samplesPerSec, uint16_t bitsPerSample, uint16_t channels) {
    const uint32_t frameBytes = channels * BytesPerSample(bitsPerSample);
    if (!Kv::FitsFormatRecord(frameBytes, samplesPerSec)) {
        return 0;
    }
    wFormatTag = Kv::kFormatTagPcm;
    nChannels = channels;
    nSamplesPerSec = samplesPerSec;
    wBitsPerSample = bitsPerSample;
    nBlockAlign = static_cast<uint16_t>(frameBytes);
    nAvgBytesPerSec = frameBytes * samplesPerSec;
    cbSize = 0;
    return 1;
}

int32_t CWaveFormatEx::SetIeeeFloat(uint32_t samplesPerSec, uint16_t channels) {
    const uint32_t frameBytes = 4u * channels;
    if (!Kv::FitsFormatRecord(frameBytes, samplesPerSec)) {
        return 0;
    }
    wFormatTag = Kv::kFormatTagIeeeFloat;
    nChannels = channels;
    nSamplesPerSec = samplesPerSec;
    wBitsPerSample = 32;
    nBlockAlign = static_cast<uint16_t>(frameBytes);
    nAvgBytesPerSec = frameBytes * samplesPerSec;
    cbSize = 0;
    return 1;
}
