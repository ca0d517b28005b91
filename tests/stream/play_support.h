// Shared by the playback tests (play_, split_, fill_): the probe into the
// stream, a recording media sample, and a fixture that makes a filter on the
// test engine, sets it up and, when asked, connects it to the recording sink
// and plays it. Each test executable includes this once.
#pragma once

#include "filter/kv_tracks_reader.h"
#include "frame/support/test_graph.h"
#include "frame/support/test_sink.h"
#include "frame/support/test_watchdog.h"
#include "stream/kv_tracks_stream.h"
#include "support/test_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class CKvTracksStreamProbe {
public:
    static HRESULT MediaType(CKvTracksStream* s, CMediaType* pmt) { return s->GetMediaType(pmt); }
    static HRESULT StartPlay(CKvTracksStream* s) { return s->OnThreadStartPlay(); }
    static HRESULT Fill(CKvTracksStream* s, IMediaSample* p) { return s->FillBuffer(p); }
    static HRESULT Split(CKvTracksStream* s, IMediaSample* p, LONG cb) {
        return s->DeliverSplit(p, cb);
    }
    static std::vector<TrackEntry>& Tracks(CKvTracksStream* s) { return s->m_Tracks; }
    static CWaveFormatExtensible& Out(CKvTracksStream* s) { return s->m_wfxOut; }
    static REFERENCE_TIME& Position(CKvTracksStream* s) { return s->m_rtPosition; }
    static REFERENCE_TIME& StreamTime(CKvTracksStream* s) { return s->m_rtStreamTime; }
    static REFERENCE_TIME& SampleDuration(CKvTracksStream* s) { return s->m_rtSampleDuration; }
    static REFERENCE_TIME& Start(CKvTracksStream* s) { return s->m_rtStart; }
    static REFERENCE_TIME& Stop(CKvTracksStream* s) { return s->m_rtStop; }
    static double& RateSeeking(CKvTracksStream* s) { return s->m_dRateSeeking; }
    static BOOL& LastBuffer(CKvTracksStream* s) { return s->m_bLastBuffer; }
    static BOOL& Discontinuity(CKvTracksStream* s) { return s->m_bDiscontinuity; }
    static BOOL& HoldPosition(CKvTracksStream* s) { return s->m_bHoldPosition; }
    static BOOL& StopRequested(CKvTracksStream* s) { return s->m_bStopRequested; }
    static int& StoppedFills(CKvTracksStream* s) { return s->m_cStoppedFills; }
    static int StoppedFillsNow(CKvTracksStream* s) { return RelaxedLoadInt(s->m_cStoppedFills); }
    static bool& SplitWma(CKvTracksStream* s) { return s->m_bSplitWma; }
    static BOOL PassThrough(CKvTracksStream* s) { return s->m_bPassThrough; }
    static DWORD SplitCopyBytes(CKvTracksStream* s) { return s->m_cbSplitCopy; }
    static const BYTE* SplitCopy(CKvTracksStream* s) { return s->m_pSplitCopy; }
    static IMemAllocator*& Allocator(CKvTracksStream* s) { return s->m_pAllocator; }
    static HRESULT Loop(CKvTracksStream* s) { return s->DoBufferProcessingLoop(); }
    static IPin*& Connected(CKvTracksStream* s) { return s->m_Connected; }

private:
    static int RelaxedLoadInt(const int& v) {
        int r;
        __atomic_load(&v, &r, __ATOMIC_RELAXED);
        return r;
    }
};

namespace play_test {

using Probe = CKvTracksStreamProbe;

constexpr REFERENCE_TIME kUnits = 10000000;

// A media sample of its own memory that records what the fill does to it and
// can be told to fail any of its setters (by method name).
class CFakeSample : public IMediaSample {
public:
    explicit CFakeSample(size_t cb, BYTE fill = 0xEE) : m_bytes(cb, fill) {}
    virtual ~CFakeSample() = default;

    std::vector<BYTE> m_bytes;
    LONG m_lActual = -1;
    bool m_bTimeSet = false;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    int m_nSyncPoint = -1;     // -1: never set
    int m_nDiscontinuity = -1; // -1: never set
    std::string m_failOn;
    HRESULT m_hrFail = E_FAIL;

    std::vector<BYTE> Data() const {
        return std::vector<BYTE>(m_bytes.begin(),
                                 m_bytes.begin() + (m_lActual > 0 ? m_lActual : 0));
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--m_cRef); }
    STDMETHODIMP GetPointer(BYTE** pp) override {
        *pp = m_bytes.data();
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return LONG(m_bytes.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override {
        if (!m_bTimeSet) {
            return VFW_E_SAMPLE_TIME_NOT_SET;
        }
        *a = m_tStart;
        *b = m_tStop;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override {
        if (m_failOn == "SetTime") {
            return m_hrFail;
        }
        m_bTimeSet = true;
        m_tStart = *a;
        m_tStop = *b;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return m_nSyncPoint == 1 ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL b) override {
        if (m_failOn == "SetSyncPoint") {
            return m_hrFail;
        }
        m_nSyncPoint = b ? 1 : 0;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_lActual; }
    STDMETHODIMP SetActualDataLength(LONG l) override {
        if (m_failOn == "SetActualDataLength" && l != 0) {
            return m_hrFail;
        }
        m_lActual = l;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** pp) override {
        *pp = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return m_nDiscontinuity == 1 ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL b) override {
        if (m_failOn == "SetDiscontinuity") {
            return m_hrFail;
        }
        m_nDiscontinuity = b ? 1 : 0;
        return S_OK;
    }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    LONG m_cRef = 1;
};

// A DSS block header of mode 6 (256 samples a frame) with this frame count
// (byte 2), padded with its second count 0xFF to a whole 512-byte block.
inline std::vector<BYTE> DssBlock(BYTE frames, BYTE fill = 0x5A) {
    std::vector<BYTE> block(512, fill);
    // Bytes 0, 1 and 3 carry the two 12-bit fields, byte 2 the frame count,
    // byte 4 the mode, byte 5 the second frame count.
    block[0] = 0x00;
    block[1] = 0x00;
    block[2] = frames;
    block[3] = 0x00;
    block[4] = 0x06;
    block[5] = 0xFF;
    return block;
}

// A filter on the test engine, set up through GetMediaType; optionally
// connected to a recording sink and played. Checks every reference and
// object at the end.
class PlayFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override {
        Finish();
        CoUninitialize();
    }

    void Finish() {
        if (m_pSink != nullptr) {
            m_pSink->Stop();
        }
        if (m_pFilter != nullptr) {
            m_pFilter->Stop();
            if (m_pSink != nullptr) {
                S()->Disconnect();
                m_pSink->InputPin()->Disconnect();
            }
            if (m_bInGraph) {
                m_pFilter->JoinFilterGraph(nullptr, nullptr);
                m_bInGraph = false;
            }
            EXPECT_EQ(static_cast<CUnknown*>(m_pFilter)->NonDelegatingRelease(), 0u);
            m_pFilter = nullptr;
        }
        if (m_pSink != nullptr) {
            EXPECT_EQ(m_pSink->Release(), 0u);
            m_pSink = nullptr;
        }
        if (m_pEngine != nullptr) {
            EXPECT_EQ(m_pEngine->LiveReaders(), 0);
            EXPECT_EQ(m_pEngine->Release(), 0u);
            m_pEngine = nullptr;
        }
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    // The filter on an engine configured by `change`, set up (the table has
    // its entry, the output format is chosen), the engine's log cleared.
    CKvTracksStream* Make(const std::function<void(TestEngineConfig&)>& change = nullptr) {
        TestEngineConfig config;
        if (change) {
            change(config);
        }
        m_pEngine = CTestEngine::Create(config);
        HRESULT hr = S_OK;
        CUnknown* pUnk = CKvTracksReader::CreateInstance(nullptr, &hr);
        EXPECT_EQ(hr, S_OK);
        pUnk->NonDelegatingAddRef();
        m_pFilter = static_cast<CKvTracksReader*>(pUnk);
        EXPECT_EQ(m_pFilter->SetTracks(m_pEngine->Unknown()), S_OK);
        CMediaType mt;
        EXPECT_EQ(Probe::MediaType(S(), &mt), S_OK);
        m_pEngine->ClearCalls();
        return S();
    }

    CKvTracksStream* S() { return m_pFilter->Stream(); }
    IKvTracksReader* Control() { return static_cast<IKvTracksReader*>(m_pFilter); }

    // Joins the recording graph, for EC_ERRORABORT and friends.
    void JoinGraph() {
        ASSERT_EQ(m_pFilter->JoinFilterGraph(&m_graph, L"reader"), S_OK);
        m_bInGraph = true;
    }

    // Connects to a new recording sink (its own allocator unless told).
    void Connect(bool bSinkAllocator = true) {
        m_pSink = CTestSink::Create();
        m_pSink->SetOwnAllocator(bSinkAllocator);
        ASSERT_EQ(S()->Connect(m_pSink->InputPin(), nullptr), S_OK);
    }
    // Pauses the sink and then the filter, as a graph does; the worker runs.
    void Play() {
        ASSERT_EQ(m_pSink->Pause(), S_OK);
        ASSERT_EQ(m_pFilter->Pause(), S_OK);
    }
    bool WaitForEndOfStream(DWORD ms = 10000) {
        return m_pSink->WaitFor(SinkCall::EndOfStream, 1, ms);
    }
    // Waits until the worker's processing loop has returned after the end
    // of the stream: a stopped filter leaves no worker.
    void StopPlaying() {
        ASSERT_EQ(m_pSink->Stop(), S_OK);
        ASSERT_EQ(m_pFilter->Stop(), S_OK);
    }

    std::vector<SinkEvent> Received() {
        std::vector<SinkEvent> result;
        for (const SinkEvent& e : m_pSink->Events()) {
            if (e.call == SinkCall::Receive) {
                result.push_back(e);
            }
        }
        return result;
    }

    CTestEngine* m_pEngine = nullptr;
    CKvTracksReader* m_pFilter = nullptr;
    CTestSink* m_pSink = nullptr;
    CTestGraph m_graph;
    bool m_bInGraph = false;
};

// Waits up to `ms` for a condition polled every millisecond.
inline bool WaitUntil(const std::function<bool()>& condition, int ms = 10000) {
    for (int i = 0; i < ms; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

} // namespace play_test
