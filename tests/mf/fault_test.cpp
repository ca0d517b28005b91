// Engine failures reach the media source's host: each engine call failing
// once either fails the description with its code or ends the run with one
// MEError carrying it; after Shutdown the engine holds no reader and no
// reference of ours. (By returned codes only: the engine here lives in the
// test, and no C++ exception may cross into KvTrksMf.dll, which carries its
// own runtime, as the engine header says.)
#include "mf/support/mf_rig.h"
#include "support/test_engine.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

namespace {

struct FaultCase {
    const char* method;
    bool describeFails; // the failure comes at CreatePresentationDescriptor
    bool runFails;      // else the run ends with MEError (Stop's result is not looked at)
};

const FaultCase kCases[] = {
    {"GetBitsPerSample", true, false},
    {"GetSampleRate", true, false},
    {"GetTrackId", true, false},
    {"GetChannelCount", true, false},
    {"GetLength", true, false},
    {"CreateReader", false, true},
    {"SetRange", false, true},
    {"SetReaderOption", false, true},
    {"Start", false, true},
    {"Read", false, true},
    {"Stop", false, false},
};

// Plays the source to its end or its error, directly: the last event of the
// source (MEEndOfPresentation or MEError) and its status.
MediaEventType PlayToTheEnd(IMFMediaSource* pSource, IMFPresentationDescriptor* pPD,
                            HRESULT* phrStatus, int* pcErrors) {
    PROPVARIANT zero = MfTime(0);
    EXPECT_EQ(pSource->Start(pPD, nullptr, &zero), S_OK);
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(MfNextEventType(pSource, nullptr, &value), MENewStream);
    CComRef<IMFMediaStream> pStream;
    value.punkVal->QueryInterface(IID_IMFMediaStream, pStream.AsVoid());
    PropVariantClear(&value);
    EXPECT_EQ(MfNextEventType(pSource), MESourceStarted);
    EXPECT_EQ(MfNextEventType(pStream.Get()), MEStreamStarted);
    *pcErrors = 0;
    for (;;) {
        if (pStream->RequestSample(nullptr) != S_OK) {
            break;
        }
        HRESULT hr = S_OK;
        const MediaEventType met = MfNextEventType(pStream.Get(), &hr, &value, 200);
        PropVariantClear(&value);
        if (met == MEMediaSample) {
            continue;
        }
        break; // the end of the stream, or nothing because the run failed
    }
    MediaEventType last = 0;
    for (;;) {
        HRESULT hr = S_OK;
        const MediaEventType met = MfNextEventType(pSource, &hr, nullptr, 200);
        if (met == 0) {
            break;
        }
        last = met;
        *phrStatus = hr;
        if (met == MEError) {
            ++*pcErrors;
        }
    }
    return last;
}

TEST(MfFaults, EachEngineCallFailingOnceEndsCleanly) {
    CWatchdog watchdog(120);
    for (const FaultCase& c : kCases) {
        SCOPED_TRACE(c.method);
        TestEngineConfig config;
        config.sampleRate = 8000;
        config.lengthFrames = 8000;
        CTestEngine* pEngine = CTestEngine::Create(config);
        pEngine->FailOn(c.method, E_ACCESSDENIED, 1);
        CComRef<IMFMediaSource> pSource;
        ASSERT_EQ(MfCreateSource(pEngine->Unknown(), &pSource), S_OK);
        CComRef<IMFPresentationDescriptor> pPD;
        const HRESULT hrDescribe = pSource->CreatePresentationDescriptor(&pPD);
        if (c.describeFails) {
            EXPECT_EQ(hrDescribe, E_ACCESSDENIED);
        } else {
            ASSERT_EQ(hrDescribe, S_OK);
            HRESULT hrLast = S_OK;
            int cErrors = 0;
            const MediaEventType last = PlayToTheEnd(pSource.Get(), pPD.Get(), &hrLast, &cErrors);
            if (c.runFails) {
                EXPECT_EQ(last, MEError);
                EXPECT_EQ(hrLast, E_ACCESSDENIED);
                EXPECT_EQ(cErrors, 1);
            } else {
                EXPECT_EQ(last, MEEndOfPresentation);
                EXPECT_EQ(cErrors, 0);
            }
        }
        EXPECT_GT(pEngine->CountCalls(c.method), 0u) << "the failing call was made";
        EXPECT_EQ(pSource->Shutdown(), S_OK);
        pSource.Reset();
        EXPECT_EQ(pEngine->LiveReaders(), 0);
        EXPECT_EQ(pEngine->Release(), 0u) << "nothing of the engine is held";
    }
    EXPECT_EQ(MfCanUnloadNow(), S_OK);
}

} // namespace
