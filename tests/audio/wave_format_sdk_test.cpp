// The records against the SDK's WAVEFORMATEX and WAVEFORMATEXTENSIBLE: the
// bytes we build are handed to the SDK as its own structures.
#include "audio/wave_format.h"

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

// The records are handed over by casting their address, so a size mismatch would let the SDK read
// past the end or misplace the extension. Catching it here stops the build instead of a test.
static_assert(sizeof(CWaveFormatEx) == sizeof(WAVEFORMATEX), "size");
static_assert(sizeof(CWaveFormatExtensible) == sizeof(WAVEFORMATEXTENSIBLE), "size");
static_assert(sizeof(Kv::WaveGuid) == sizeof(GUID), "size");

// The field name is also turned into the assertion's message, so a failed build says which member
// has moved.
#define KV_SAME_OFFSET(ours, theirs, field)                                                        \
    static_assert(offsetof(ours, field) == offsetof(theirs, field), #field)
KV_SAME_OFFSET(CWaveFormatEx, WAVEFORMATEX, wFormatTag);
KV_SAME_OFFSET(CWaveFormatEx, WAVEFORMATEX, nChannels);
KV_SAME_OFFSET(CWaveFormatEx, WAVEFORMATEX, nSamplesPerSec);
KV_SAME_OFFSET(CWaveFormatEx, WAVEFORMATEX, nAvgBytesPerSec);
KV_SAME_OFFSET(CWaveFormatEx, WAVEFORMATEX, nBlockAlign);
KV_SAME_OFFSET(CWaveFormatEx, WAVEFORMATEX, wBitsPerSample);
KV_SAME_OFFSET(CWaveFormatEx, WAVEFORMATEX, cbSize);
KV_SAME_OFFSET(Kv::WaveGuid, GUID, Data1);
KV_SAME_OFFSET(Kv::WaveGuid, GUID, Data2);
KV_SAME_OFFSET(Kv::WaveGuid, GUID, Data3);
KV_SAME_OFFSET(Kv::WaveGuid, GUID, Data4);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Written out because the macro takes one field name for both sides: the SDK keeps this member
// inside its Samples union, while ours is a direct member.
static_assert(offsetof(CWaveFormatExtensible, wValidBitsPerSample) ==
                  offsetof(WAVEFORMATEXTENSIBLE, Samples.wValidBitsPerSample),
              "wValidBitsPerSample");
KV_SAME_OFFSET(CWaveFormatExtensible, WAVEFORMATEXTENSIBLE, dwChannelMask);
KV_SAME_OFFSET(CWaveFormatExtensible, WAVEFORMATEXTENSIBLE, SubFormat);
#pragma GCC diagnostic pop
#undef KV_SAME_OFFSET

TEST(WaveFormatSdkTest, SubtypesAreTheSdkGuids) {
    EXPECT_TRUE(Kv::IsSameGuid(Kv::kSubtypePcm, &KSDATAFORMAT_SUBTYPE_PCM));
    EXPECT_TRUE(Kv::IsSameGuid(Kv::kSubtypeIeeeFloat, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
    // Guards against a comparison that accepts everything, which the two checks above would not
    // notice.
    EXPECT_FALSE(Kv::IsSameGuid(Kv::kSubtypePcm, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
}

TEST(WaveFormatSdkTest, TagsAndMasksAreTheSdkValues) {
    EXPECT_EQ(Kv::kFormatTagPcm, WAVE_FORMAT_PCM);
    EXPECT_EQ(Kv::kFormatTagIeeeFloat, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(Kv::kFormatTagExtensible, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(Kv::kSpeakerAll, static_cast<uint32_t>(SPEAKER_ALL));
    // Six channels map to the layout with back speakers. Eight map to the surround form of 7.1,
    // which has side speakers, and not to the older layout with extra front speakers.
    EXPECT_EQ(CWaveFormatExtensible::GetDefaultChannelMask(6),
              static_cast<uint32_t>(KSAUDIO_SPEAKER_5POINT1));
    EXPECT_EQ(CWaveFormatExtensible::GetDefaultChannelMask(8),
              static_cast<uint32_t>(KSAUDIO_SPEAKER_7POINT1_SURROUND));
}

// A record built here reads back field for field through the SDK's types.
TEST(WaveFormatSdkTest, RecordsReadAsTheSdkStructures) {
    CWaveFormatExtensible wfx;
    // 48000 Hz, 32-bit containers, 6 channels, 24 valid bits. The final 0 names no channel mask,
    // and the 5.1 mask expected below shows that the default for six channels is filled in.
    ASSERT_NE(wfx.SetExtensibleIeeeFloat(48000, 32, 6, 24, 0), 0);
    const auto* pSdk = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(&wfx);
    EXPECT_EQ(pSdk->Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    EXPECT_EQ(pSdk->Format.nChannels, 6);
    EXPECT_EQ(pSdk->Format.nSamplesPerSec, 48000u);
    // One block is 6 channels of 32 / 8 = 4 bytes, so 24 bytes, and a second holds 48000 of them.
    EXPECT_EQ(pSdk->Format.nAvgBytesPerSec, 48000u * 24u);
    EXPECT_EQ(pSdk->Format.nBlockAlign, 24);
    EXPECT_EQ(pSdk->Format.wBitsPerSample, 32);
    // cbSize counts the bytes that follow the plain structure, 40 - 18 = 22, and not the whole
    // record.
    EXPECT_EQ(pSdk->Format.cbSize, sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX));
    EXPECT_EQ(pSdk->Samples.wValidBitsPerSample, 24);
    EXPECT_EQ(pSdk->dwChannelMask, static_cast<DWORD>(KSAUDIO_SPEAKER_5POINT1));
    EXPECT_TRUE(IsEqualGUID(pSdk->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));

    // The plain part alone, as a CWaveFormatEx reference passes it on.
    const CWaveFormatEx& plain = wfx;
    const auto* pPlain = reinterpret_cast<const WAVEFORMATEX*>(&plain);
    // The base part has to start at the record's own address. Code that gets the plain pointer and
    // sees the extensible tag casts it back to reach the extension.
    EXPECT_EQ(static_cast<const void*>(pPlain), static_cast<const void*>(pSdk));
    EXPECT_EQ(pPlain->cbSize, 22);
}

} // namespace
