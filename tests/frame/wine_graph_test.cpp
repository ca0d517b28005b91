// The test source inside Wine's own filter graph, feeding Wine's Sample
// Grabber and Null Renderer: the graph's connection logic, its allocator,
// state changes and seeking all meet our frame here, and Wine is the witness
// of what the documented contracts mean.
#include "frame/support/test_source.h"
#include "support/watchdog.h"

#include <qedit.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// {C1F400A4-3F08-11D3-9F0B-006008039E37}
const CLSID kCLSID_NullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {C1F400A0-3F08-11D3-9F0B-006008039E37}
const CLSID kCLSID_SampleGrabber = {
    0xc1f400a0, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
// {6B652FFF-11FE-4FCE-92AD-0266B5D7C78F}
const IID kIID_ISampleGrabber = {
    0x6b652fff, 0x11fe, 0x4fce, {0x92, 0xad, 0x02, 0x66, 0xb5, 0xd7, 0xc7, 0x8f}};
// {0579154A-2B53-4994-B0D0-E773148EFF85}
const IID kIID_ISampleGrabberCB = {
    0x0579154a, 0x2b53, 0x4994, {0xb0, 0xd0, 0xe7, 0x73, 0x14, 0x8e, 0xff, 0x85}};

// Limit in milliseconds for WaitForCompletion, so a stalled graph ends in a failed expectation.
const long kCompletionMs = 10000;

// tStart and tStop mean something only when hrTime reports success, so ExpectRamp asserts hrTime
// before it reads them.
struct GrabbedSample {
    std::vector<BYTE> bytes;
    HRESULT hrTime;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
};

// The grabber's callback: records each sample as it passes (on the
// streaming thread). Lives on the test's stack; its count is for form.
class CGrabberCallback : public ISampleGrabberCB {
public:
    // No reference is added on success, because AddRef and Release keep no count.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == NULL) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == kIID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    // The fixed answers never reach 0, and nothing here deletes the object. It is the fixture's
    // m_callback member, so it outlives the references that TearDown makes the filters drop.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // The bytes are copied because the buffer belongs to the media sample and may be refilled
    // after this returns. The copy is made before the lock is taken, so Take is held up just for
    // the push.
    STDMETHODIMP SampleCB(double, IMediaSample* pSample) override {
        GrabbedSample s;
        BYTE* pData = NULL;
        if (SUCCEEDED(pSample->GetPointer(&pData))) {
            // The actual length, not the buffer size, is used, so a short last sample is recorded
            // at its true size. If GetPointer fails, bytes stays empty and the sample is still
            // recorded.
            s.bytes.assign(pData, pData + pSample->GetActualDataLength());
        }
        s.hrTime = pSample->GetTime(&s.tStart, &s.tStop);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.push_back(std::move(s));
        return S_OK;
    }
    // Build passes 0 to SetCallback, which selects SampleCB, so this method is just there to
    // complete the interface.
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

    // Swapping under the lock empties m_samples in the same step, so the next call returns just
    // what arrived since. PauseRunStopCycles relies on this to look at one cycle at a time.
    std::vector<GrabbedSample> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<GrabbedSample> samples;
        samples.swap(m_samples);
        return samples;
    }

private:
    // Guards m_samples, which the streaming thread fills and the test thread takes.
    std::mutex m_mutex;
    std::vector<GrabbedSample> m_samples;
};

template <class T> void SafeRelease(T*& p) {
    if (p != NULL) {
        p->Release();
        p = NULL;
    }
}

// Returns the first pin with the given direction, or NULL if there is none. The reference that
// Next added passes to the caller, who must release it; pins that don't match are released here.
IPin* FindPin(IBaseFilter* pFilter, PIN_DIRECTION dir) {
    IEnumPins* pEnum = NULL;
    if (FAILED(pFilter->EnumPins(&pEnum))) {
        return NULL;
    }
    IPin* pFound = NULL;
    IPin* pPin = NULL;
    while (pFound == NULL && pEnum->Next(1, &pPin, NULL) == S_OK) {
        PIN_DIRECTION pinDir;
        if (SUCCEEDED(pPin->QueryDirection(&pinDir)) && pinDir == dir) {
            pFound = pPin;
        } else {
            pPin->Release();
        }
    }
    pEnum->Release();
    return pFound;
}

class WineGraphTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves the later pointers NULL, which TearDown tolerates.
    void SetUp() override {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER,
                                         IID_IGraphBuilder, reinterpret_cast<void**>(&m_pGraph)));
        ASSERT_EQ(S_OK, CoCreateInstance(kCLSID_SampleGrabber, NULL, CLSCTX_INPROC_SERVER,
                                         IID_IBaseFilter, reinterpret_cast<void**>(&m_pGrabber)));
        ASSERT_EQ(S_OK, CoCreateInstance(kCLSID_NullRenderer, NULL, CLSCTX_INPROC_SERVER,
                                         IID_IBaseFilter, reinterpret_cast<void**>(&m_pRenderer)));
        ASSERT_EQ(S_OK, m_pGrabber->QueryInterface(kIID_ISampleGrabber,
                                                   reinterpret_cast<void**>(&m_pSampleGrabber)));
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaControl,
                                                 reinterpret_cast<void**>(&m_pControl)));
        ASSERT_EQ(S_OK,
                  m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pEvent)));
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaSeeking,
                                                 reinterpret_cast<void**>(&m_pSeeking)));
    }

    // Source -> grabber (ConnectDirect, the grabber told to want PCM audio)
    // -> renderer (Connect), without a clock so the graph runs flat out.
    void Build(const TestSourceConfig& config = TestSourceConfig()) {
        // Kept so that a test calling Build with the default configuration can still work out
        // offsets and times from it.
        m_config = config;
        // The fixture owns the reference that comes with the new source and drops it at the end of
        // TearDown.
        m_pSource = CTestSource::Create(config);
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pSource, L"source"));
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pGrabber, L"grabber"));
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pRenderer, L"renderer"));

        // Only the major type and subtype are filled in, so the sample rate is left to the source.
        // The type must be set before the pins connect, since that is when the grabber checks it.
        AM_MEDIA_TYPE want = {};
        want.majortype = MEDIATYPE_Audio;
        want.subtype = MEDIASUBTYPE_PCM;
        ASSERT_EQ(S_OK, m_pSampleGrabber->SetMediaType(&want));
        ASSERT_EQ(S_OK, m_pSampleGrabber->SetCallback(&m_callback, 0));

        IPin* pGrabberIn = FindPin(m_pGrabber, PINDIR_INPUT);
        IPin* pGrabberOut = FindPin(m_pGrabber, PINDIR_OUTPUT);
        IPin* pRendererIn = FindPin(m_pRenderer, PINDIR_INPUT);
        ASSERT_NE(nullptr, pGrabberIn);
        ASSERT_NE(nullptr, pGrabberOut);
        ASSERT_NE(nullptr, pRendererIn);
        // ConnectDirect allows no filter in between, whereas Connect may insert one. Both are
        // EXPECTs, so a failure still reaches the pin releases below.
        EXPECT_EQ(S_OK, m_pGraph->ConnectDirect(m_pSource->OutputPin(), pGrabberIn, NULL));
        EXPECT_EQ(S_OK, m_pGraph->Connect(pGrabberOut, pRendererIn));
        pGrabberIn->Release();
        pGrabberOut->Release();
        pRendererIn->Release();

        IMediaFilter* pMediaFilter = NULL;
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaFilter,
                                                 reinterpret_cast<void**>(&pMediaFilter)));
        // The NULL has to be set explicitly, because a graph that was never given a clock picks a
        // default one when it runs.
        EXPECT_EQ(S_OK, pMediaFilter->SetSyncSource(NULL));
        pMediaFilter->Release();
    }

    // Stopping comes first, so that no sample is on its way to m_callback while the interfaces are
    // released. The source goes last: its Release returns 0 only if the graph and the connected
    // pins have dropped their references.
    void TearDown() override {
        if (m_pControl != NULL) {
            m_pControl->Stop();
        }
        SafeRelease(m_pSeeking);
        SafeRelease(m_pEvent);
        SafeRelease(m_pControl);
        SafeRelease(m_pSampleGrabber);
        SafeRelease(m_pRenderer);
        SafeRelease(m_pGrabber);
        SafeRelease(m_pGraph);
        if (m_pSource != NULL) {
            EXPECT_EQ(0u, m_pSource->Release());
        }
        EXPECT_EQ(0, CBaseObject::ObjectsActive());
    }

    // Run may return S_FALSE while the change of state is still under way, hence SUCCEEDED. On a
    // timeout the returned code is not EC_COMPLETE, so the caller's comparison fails as well.
    long RunToCompletion() {
        EXPECT_TRUE(SUCCEEDED(m_pControl->Run()));
        long lCode = 0;
        EXPECT_EQ(S_OK, m_pEvent->WaitForCompletion(kCompletionMs, &lCode));
        return lCode;
    }

    // The grabbed samples carry the ramp from llFirst, stamped from 0.
    void ExpectRamp(const std::vector<GrabbedSample>& samples, LONGLONG llFirst, LONGLONG cbTotal) {
        CTestStream* pStream = m_pSource->Stream();
        // llOffset is the position in the whole stream, while times count from llFirst. With
        // llFirst = cbSample, the first sample must hold the ramp from byte cbSample on, yet start
        // at BytesToTime(0).
        LONGLONG llOffset = llFirst;
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "sample " << i);
            const GrabbedSample& s = samples[i];
            LONGLONG cb = static_cast<LONGLONG>(s.bytes.size());
            ASSERT_EQ(S_OK, s.hrTime);
            EXPECT_EQ(pStream->BytesToTime(llOffset - llFirst), s.tStart);
            EXPECT_EQ(pStream->BytesToTime(llOffset - llFirst + cb), s.tStop);
            for (LONGLONG k = 0; k < cb; ++k) {
                if (s.bytes[k] != RampByte(llOffset + k)) {
                    ADD_FAILURE() << "byte " << k;
                    // One failure a sample is enough; a shifted ramp would otherwise report nearly
                    // all its bytes.
                    break;
                }
            }
            llOffset += cb;
        }
        // Catches missing or surplus data at the end. With no samples at all the loop checks
        // nothing, and llOffset stays at llFirst, so this line fails for a nonzero cbTotal.
        EXPECT_EQ(llFirst + cbTotal, llOffset);
    }

    TestSourceConfig m_config;
    CGrabberCallback m_callback;
    IGraphBuilder* m_pGraph = NULL;
    IBaseFilter* m_pGrabber = NULL;
    IBaseFilter* m_pRenderer = NULL;
    ISampleGrabber* m_pSampleGrabber = NULL;
    IMediaControl* m_pControl = NULL;
    IMediaEvent* m_pEvent = NULL;
    IMediaSeeking* m_pSeeking = NULL;
    CTestSource* m_pSource = NULL;
};

TEST_F(WineGraphTest, RunsToCompletionAndTheGrabberSeesTheRamp) {
    CWatchdog watchdog("run to completion", 60);
    TestSourceConfig config;
    // Six full samples and a short one of 200 bytes, which makes the 7 expected below and
    // exercises a partly filled buffer.
    config.cbLength = 6 * config.cbSample + 200;
    Build(config);

    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(S_OK, m_pSampleGrabber->GetConnectedMediaType(&connected));
    EXPECT_EQ(MEDIATYPE_Audio, connected.majortype);
    EXPECT_EQ(MEDIASUBTYPE_PCM, connected.subtype);
    // Must hold before pbFormat is read as a WAVEFORMATEX, so it is an ASSERT.
    ASSERT_EQ(sizeof(WAVEFORMATEX), connected.cbFormat);
    EXPECT_EQ(config.nSamplesPerSec,
              reinterpret_cast<WAVEFORMATEX*>(connected.pbFormat)->nSamplesPerSec);
    // GetConnectedMediaType returns a copy whose format block belongs to the caller.
    FreeMediaType(connected);

    EXPECT_EQ(EC_COMPLETE, RunToCompletion());
    std::vector<GrabbedSample> samples = m_callback.Take();
    EXPECT_EQ(7u, samples.size());
    ExpectRamp(samples, 0, config.cbLength);
    EXPECT_EQ(S_OK, m_pControl->Stop());
}

TEST_F(WineGraphTest, PauseRunStopCycles) {
    CWatchdog watchdog("graph state cycles", 90);
    TestSourceConfig config;
    // 2^36 is 68,719,476,736 bytes. The LL suffix is needed because the shift would not fit a
    // 32-bit int.
    config.cbLength = 1LL << 36; // endless for this test
    Build(config);

    // Pairs an IMediaControl method with the state it must lead to, so that one loop can drive all
    // four transitions.
    struct Step {
        HRESULT (STDMETHODCALLTYPE IMediaControl::*pfn)();
        OAFilterState state;
    };
    const Step steps[] = {{&IMediaControl::Pause, State_Paused},
                          {&IMediaControl::Run, State_Running},
                          {&IMediaControl::Pause, State_Paused},
                          {&IMediaControl::Stop, State_Stopped}};
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(testing::Message() << "cycle " << cycle);
        for (const Step& step : steps) {
            HRESULT hr = (m_pControl->*step.pfn)();
            EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
            // -1 is not a valid state, so a GetState that writes nothing fails the comparison.
            OAFilterState state = -1;
            // Waits up to 5000 ms for a pending transition, so the next step starts from a settled
            // state.
            EXPECT_EQ(S_OK, m_pControl->GetState(5000, &state));
            EXPECT_EQ(step.state, state);
        }
        // Stop must have ended the streaming thread by the time the graph reports State_Stopped.
        EXPECT_FALSE(m_pSource->Stream()->ThreadExists());
        std::vector<GrabbedSample> samples = m_callback.Take();
        // A cycle may deliver nothing before it is stopped. If something did arrive, it must start
        // at time 0 with the first ramp byte, since streaming begins anew after a stop.
        if (!samples.empty()) {
            EXPECT_EQ(0, samples[0].tStart);
            EXPECT_EQ(RampByte(0), samples[0].bytes[0]);
        }
    }
    // Ten cycles make 40 transitions but just ten threads: Pause creates one, Run and the second
    // Pause keep it, and Stop ends it.
    EXPECT_EQ(10, m_pSource->Stream()->ThreadCreates());
    EXPECT_EQ(10, m_pSource->Stream()->ThreadDestroys());
}

// The graph's IMediaSeeking reaches our pin through the renderer and the
// grabber: the duration is ours, and a new range plays exactly.
TEST_F(WineGraphTest, GraphSeekingReachesThePin) {
    CWatchdog watchdog("graph seeking", 60);
    Build();
    CTestStream* pStream = m_pSource->Stream();

    LONGLONG llDuration = 0;
    EXPECT_EQ(S_OK, m_pSeeking->GetDuration(&llDuration));
    EXPECT_EQ(pStream->BytesToTime(m_config.cbLength), llDuration);

    // The range runs from the start of the second sample to the end of the third, two samples in
    // all. It is set while the graph is stopped, before the first Run.
    LONGLONG llStart = pStream->BytesToTime(m_config.cbSample);
    LONGLONG llStop = pStream->BytesToTime(3 * m_config.cbSample);
    EXPECT_EQ(S_OK, m_pSeeking->SetPositions(&llStart, AM_SEEKING_AbsolutePositioning, &llStop,
                                             AM_SEEKING_AbsolutePositioning));
    LONGLONG llStopNow = 0;
    EXPECT_EQ(S_OK, m_pSeeking->GetStopPosition(&llStopNow));
    EXPECT_EQ(llStop, llStopNow);

    EXPECT_EQ(EC_COMPLETE, RunToCompletion());
    // The data must begin at byte cbSample and end before 3 * cbSample, while the time stamps
    // start again from 0 for the new range.
    ExpectRamp(m_callback.Take(), m_config.cbSample, 2 * m_config.cbSample);
}

} // namespace
