// Coded pass-through through the media source: the native type carries the
// reader's own subtype, format bytes and sample size; a WMA source's samples
// are the filter's pieces (split before a codec profile, whole after it),
// the reader told its downstream is plain; the codec profile answers as the
// filter's does.
#include "mf/support/mf_rig.h"
#include "support/test_engine.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

namespace {

const GUID kWmaSubtype = {
    0x00000161, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

TestEngineConfig WmaSource() {
    TestEngineConfig config;
    config.passThrough = TRUE;
    config.extension = "wma";
    config.codedSubtype = kWmaSubtype;
    config.codedFormatType = FORMAT_WaveFormatEx;
    config.codedSampleSize = 16000;
    std::vector<BYTE> format(28, 0);
    format[0] = 0x61; // the wave format tag 0x161
    format[1] = 0x01;
    format[2] = 2;                        // channels
    format[4] = 0x80, format[5] = 0xBB;   // 48000 Hz
    format[8] = 0x00, format[9] = 0x7D;   // 32000 bytes a second
    format[12] = 0x00, format[13] = 0x10; // block 4096
    format[16] = 10;                      // cbSize
    config.codedFormat = format;
    uint64_t off = 0;
    for (int i = 0; i < 6; ++i) {
        CodedChunk chunk;
        for (DWORD k = 0; k < 16000; ++k) {
            chunk.bytes.push_back(PatternByte(off + k));
        }
        off += 16000;
        chunk.amount = 24000.0;
        config.codedChunks.push_back(chunk);
    }
    return config;
}

TEST(MfCoded, WmaCarriesTheReadersTypeAndTheFiltersPieces) {
    CWatchdog watchdog(60);
    const TestEngineConfig config = WmaSource();
    CTestEngine* pEngine = CTestEngine::Create(config);
    std::vector<MfPiece> filter;
    ASSERT_EQ(FilterPieces(pEngine->Unknown(), filter), S_OK);
    pEngine->Release();

    pEngine = CTestEngine::Create(config);
    CComRef<IMFMediaSource> pSource;
    ASSERT_EQ(MfCreateSource(pEngine->Unknown(), &pSource), S_OK);
    CComRef<IMFPresentationDescriptor> pPD;
    ASSERT_EQ(pSource->CreatePresentationDescriptor(&pPD), S_OK);
    BOOL bSelected = FALSE;
    CComRef<IMFStreamDescriptor> pSD;
    ASSERT_EQ(pPD->GetStreamDescriptorByIndex(0, &bSelected, &pSD), S_OK);
    CComRef<IMFMediaTypeHandler> pHandler;
    ASSERT_EQ(pSD->GetMediaTypeHandler(&pHandler), S_OK);
    CComRef<IMFMediaType> pType;
    ASSERT_EQ(pHandler->GetCurrentMediaType(&pType), S_OK);
    GUID subtype = GUID_NULL;
    EXPECT_EQ(pType->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_TRUE(IsEqualGUID(subtype, kWmaSubtype));
    UINT32 cbSample = 0;
    EXPECT_EQ(pType->GetUINT32(MF_MT_SAMPLE_SIZE, &cbSample), S_OK);
    EXPECT_EQ(cbSample, 16000u);
    UINT8 userData[64] = {};
    UINT32 cbUser = 0;
    EXPECT_EQ(pType->GetBlob(MF_MT_USER_DATA, userData, sizeof(userData), &cbUser), S_OK);
    ASSERT_EQ(cbUser, config.codedFormat.size());
    EXPECT_TRUE(std::equal(userData, userData + cbUser, config.codedFormat.begin()));

    std::vector<MfPiece> mf;
    ASSERT_EQ(MfReadAllSync(pSource.Get(), mf), S_OK);
    pSource->Shutdown();
    ASSERT_EQ(mf.size(), filter.size());
    for (size_t i = 0; i < mf.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mf[i].bytes, filter[i].bytes);
        EXPECT_EQ(mf[i].duration, filter[i].duration);
        EXPECT_EQ(mf[i].time, filter[i].time);
    }
    EXPECT_EQ(pEngine->CountCalls("SetPlainDownstream(1)"), 1u);
    EXPECT_EQ(pEngine->CountCalls("SetPlainDownstream(0)"), 0u);
    EXPECT_EQ(pEngine->LiveReaders(), 0);
    EXPECT_EQ(pEngine->Release(), 0u);
}

// The codec profile as the filter answers it: E_NOTIMPL outside WMA, the
// reader's answer in WMA (a new reader takes the profile and the samples go
// whole), E_POINTER for a missing out-pointer, and only while stopped.
TEST(MfCoded, CodecProfileAnswersAsTheFilters) {
    CWatchdog watchdog(60);
    {
        CTestEngine* pEngine = CTestEngine::Create();
        CComRef<IMFMediaSource> pSource;
        ASSERT_EQ(MfCreateSource(pEngine->Unknown(), &pSource), S_OK);
        CComRef<IKvCodecProfile> pProfile;
        ASSERT_EQ(pSource->QueryInterface(IID_IKvCodecProfile, pProfile.AsVoid()), S_OK);
        void* value = nullptr;
        EXPECT_EQ(pProfile->SetCodecProfile(&value), E_NOTIMPL);
        EXPECT_EQ(pProfile->GetCodecProfile(&value, nullptr), E_NOTIMPL);
        EXPECT_EQ(pProfile->GetCodecProfile(nullptr, nullptr), E_POINTER);
        pSource->Shutdown();
        EXPECT_EQ(pEngine->Release(), 0u);
    }
    CTestEngine* pEngine = CTestEngine::Create(WmaSource());
    CComRef<IMFMediaSource> pSource;
    ASSERT_EQ(MfCreateSource(pEngine->Unknown(), &pSource), S_OK);
    CComRef<IKvCodecProfile> pProfile;
    ASSERT_EQ(pSource->QueryInterface(IID_IKvCodecProfile, pProfile.AsVoid()), S_OK);
    int value = 7;
    EXPECT_EQ(pProfile->SetCodecProfile(&value), S_OK);
    ASSERT_EQ(pEngine->ProfilesSeen().size(), 1u);
    EXPECT_EQ(pEngine->ProfilesSeen()[0], &value);
    void* pData = nullptr; // the reader writes a pointer-sized value
    EXPECT_EQ(pProfile->GetCodecProfile(&pData, nullptr), S_OK);
    EXPECT_NE(pData, nullptr);
    std::vector<MfPiece> mf;
    ASSERT_EQ(MfReadAllSync(pSource.Get(), mf), S_OK);
    ASSERT_EQ(mf.size(), 6u) << "whole samples once a profile is set";
    for (const MfPiece& p : mf) {
        EXPECT_EQ(p.bytes.size(), 16000u);
    }
    pSource->Shutdown();
    pSource.Reset();

    // While started: refused, nothing changed.
    ASSERT_EQ(MfCreateSource(pEngine->Unknown(), &pSource), S_OK);
    CComRef<IMFPresentationDescriptor> pPD;
    ASSERT_EQ(pSource->CreatePresentationDescriptor(&pPD), S_OK);
    PROPVARIANT zero = MfTime(0);
    ASSERT_EQ(pSource->Start(pPD.Get(), nullptr, &zero), S_OK);
    ASSERT_EQ(pSource->QueryInterface(IID_IKvCodecProfile, pProfile.AsVoid()), S_OK);
    EXPECT_EQ(pProfile->SetCodecProfile(&value), MF_E_INVALIDREQUEST);
    EXPECT_EQ(pEngine->ProfilesSeen().size(), 1u);
    pSource->Shutdown();
    EXPECT_EQ(pEngine->LiveReaders(), 0);
    EXPECT_EQ(pEngine->Release(), 0u);
}

} // namespace
