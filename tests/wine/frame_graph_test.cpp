// The test source inside Wine's own filter graph, feeding Wine's Sample
// Grabber and Null Renderer: the graph's connection logic, its allocator,
// state changes and seeking all meet our frame here, and Wine is the witness
// of what the documented contracts mean.
#include "platform/com_ref.h"
#include "support/graph/test_source.h"
#include "platform/graph_filter_ids.h"
#include "support/find_pin.h"
#include "support/watchdog.h"

#include <qedit.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

// Streams a known byte ramp from CTestSource through Wine's Sample Grabber into its Null Renderer
// and checks that bytes, time stamps, states and seeks come out right. SetUp creates the Wine
// objects; a test then calls Build to add and connect the source before it runs the graph.
// CGrabberCallback copies samples on the streaming thread under its mutex, and the test collects
// them with Take and usually hands them to ExpectRamp. TearDown stops the graph and releases it
// before checking that the source and the other counted objects are gone.
const long kCompletionMs = 10000;

// A copy of one sample, since the sample's own buffer goes back to the allocator for reuse after
// the callback. The two times mean something only if hrTime reports success.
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
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == NULL) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == kIidSampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            // Returns without AddRef because the count is a constant; a caller's later Release
            // changes nothing either.
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    // Never reports zero and never deletes: the fixture owns the callback as a plain member.
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    STDMETHODIMP SampleCB(double, IMediaSample* pSample) override {
        GrabbedSample s;
        BYTE* pData = NULL;
        if (SUCCEEDED(pSample->GetPointer(&pData))) {
            s.bytes.assign(pData, pData + pSample->GetActualDataLength());
        }
        s.hrTime = pSample->GetTime(&s.tStart, &s.tStop);
        // Locked only once the copy is complete, so the mutex is held just for the push and not
        // while the sample is read.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.push_back(std::move(s));
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

    // Swaps the list out, so each call returns only what has arrived since the last one.
    // PauseRunStopCycles relies on this to look at one cycle at a time.
    std::vector<GrabbedSample> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<GrabbedSample> samples;
        samples.swap(m_samples);
        return samples;
    }

private:
    std::mutex m_mutex;
    std::vector<GrabbedSample> m_samples;
};

class WineGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER,
                                         IID_IGraphBuilder, m_pGraph.AsVoid()));
        ASSERT_EQ(S_OK, CoCreateInstance(kClsidSampleGrabber, NULL, CLSCTX_INPROC_SERVER,
                                         IID_IBaseFilter, m_pGrabber.AsVoid()));
        ASSERT_EQ(S_OK, CoCreateInstance(kClsidNullRenderer, NULL, CLSCTX_INPROC_SERVER,
                                         IID_IBaseFilter, m_pRenderer.AsVoid()));
        ASSERT_EQ(S_OK, m_pGrabber->QueryInterface(kIidSampleGrabber, m_pSampleGrabber.AsVoid()));
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaControl, m_pControl.AsVoid()));
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaEvent, m_pEvent.AsVoid()));
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaSeeking, m_pSeeking.AsVoid()));
    }

    // Source -> grabber (ConnectDirect, the grabber told to want PCM audio)
    // -> renderer (Connect), without a clock so the graph runs flat out.
    void Build(const TestSourceConfig& config = TestSourceConfig()) {
        // Kept so that a test which builds with the defaults can still work out lengths and
        // offsets.
        m_config = config;
        m_pSource = CTestSource::Create(config);
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pSource, L"source"));
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pGrabber.Get(), L"grabber"));
        ASSERT_EQ(S_OK, m_pGraph->AddFilter(m_pRenderer.Get(), L"renderer"));

        AM_MEDIA_TYPE want = {};
        want.majortype = MEDIATYPE_Audio;
        want.subtype = MEDIASUBTYPE_PCM;
        // Has to come before the connection, because the grabber judges the offered type while its
        // input pin is being connected.
        ASSERT_EQ(S_OK, m_pSampleGrabber->SetMediaType(&want));
        // Mode 0 selects SampleCB, which passes the sample itself and so its time stamps; BufferCB
        // is not used.
        ASSERT_EQ(S_OK, m_pSampleGrabber->SetCallback(&m_callback, 0));

        CComRef<IPin> pGrabberIn, pGrabberOut, pRendererIn;
        FindPin(m_pGrabber.Get(), PINDIR_INPUT, pGrabberIn);
        FindPin(m_pGrabber.Get(), PINDIR_OUTPUT, pGrabberOut);
        FindPin(m_pRenderer.Get(), PINDIR_INPUT, pRendererIn);
        ASSERT_TRUE(pGrabberIn);
        ASSERT_TRUE(pGrabberOut);
        ASSERT_TRUE(pRendererIn);
        EXPECT_EQ(S_OK, m_pGraph->ConnectDirect(m_pSource->OutputPin(), pGrabberIn.Get(), NULL));
        EXPECT_EQ(S_OK, m_pGraph->Connect(pGrabberOut.Get(), pRendererIn.Get()));

        CComRef<IMediaFilter> pMediaFilter;
        ASSERT_EQ(S_OK, m_pGraph->QueryInterface(IID_IMediaFilter, pMediaFilter.AsVoid()));
        EXPECT_EQ(S_OK, pMediaFilter->SetSyncSource(NULL));
    }

    void TearDown() override {
        if (m_pControl) {
            // Also reached when a test gives up early on an ASSERT, so streaming ends before the
            // interfaces are released.
            m_pControl->Stop();
        }
        m_pSeeking.Reset();
        m_pEvent.Reset();
        m_pControl.Reset();
        m_pSampleGrabber.Reset();
        m_pRenderer.Reset();
        m_pGrabber.Reset();
        m_pGraph.Reset();
        if (m_pSource != NULL) {
            // The test's own reference must be the last one; a nonzero result means that the graph
            // or a connected pin still holds the source.
            EXPECT_EQ(0u, m_pSource->Release());
        }
        EXPECT_EQ(0, CBaseObject::ObjectsActive());
    }

    // Leaves the graph running when it returns; the test or TearDown stops it. After a timeout the
    // code is 0, which is not EC_COMPLETE, so the caller's check fails as well.
    long RunToCompletion() {
        EXPECT_TRUE(SUCCEEDED(m_pControl->Run()));
        long lCode = 0;
        EXPECT_EQ(S_OK, m_pEvent->WaitForCompletion(kCompletionMs, &lCode));
        return lCode;
    }

    // The grabbed samples carry the ramp from llFirst, stamped from 0.
    void ExpectRamp(const std::vector<GrabbedSample>& samples, LONGLONG llFirst, LONGLONG cbTotal) {
        CTestStream* pStream = m_pSource->Stream();
        // Offsets count from the start of the stream, but times count from llFirst. After a seek
        // to cbSample, the first sample must hold RampByte(cbSample) onwards and still start at
        // time 0.
        LONGLONG llOffset = llFirst;
        for (size_t i = 0; i < samples.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "sample " << i);
            const GrabbedSample& s = samples[i];
            LONGLONG cb = static_cast<LONGLONG>(s.bytes.size());
            ASSERT_EQ(S_OK, s.hrTime);
            EXPECT_EQ(pStream->BytesToTime(llOffset - llFirst), s.tStart);
            // Worked out from the total offset rather than by adding up durations, so rounding in
            // one sample does not carry into the next.
            EXPECT_EQ(pStream->BytesToTime(llOffset - llFirst + cb), s.tStop);
            for (LONGLONG k = 0; k < cb; ++k) {
                if (s.bytes[k] != RampByte(llOffset + k)) {
                    ADD_FAILURE() << "byte " << k;
                    // One failure per sample is enough; a shifted ramp would otherwise report
                    // nearly every byte.
                    break;
                }
            }
            llOffset += cb;
        }
        // Catches samples missing from the end, and an empty list, which the loop above would let
        // through.
        EXPECT_EQ(llFirst + cbTotal, llOffset);
    }

    TestSourceConfig m_config;
    // Declared before the graph pointers and so destroyed after them, as the grabber is given its
    // address.
    CGrabberCallback m_callback;
    CComRef<IGraphBuilder> m_pGraph;
    CComRef<IBaseFilter> m_pGrabber;
    CComRef<IBaseFilter> m_pRenderer;
    CComRef<ISampleGrabber> m_pSampleGrabber;
    CComRef<IMediaControl> m_pControl;
    CComRef<IMediaEvent> m_pEvent;
    CComRef<IMediaSeeking> m_pSeeking;
    CTestSource* m_pSource = NULL;
};

TEST_F(WineGraphTest, RunsToCompletionAndTheGrabberSeesTheRamp) {
    CWatchdog watchdog("run to completion", 60);
    TestSourceConfig config;
    // Six full samples and a remainder of 200 bytes, which has to arrive as a short seventh
    // sample.
    config.cbLength = 6 * config.cbSample + 200;
    Build(config);

    AM_MEDIA_TYPE connected = {};
    ASSERT_EQ(S_OK, m_pSampleGrabber->GetConnectedMediaType(&connected));
    EXPECT_EQ(MEDIATYPE_Audio, connected.majortype);
    EXPECT_EQ(MEDIASUBTYPE_PCM, connected.subtype);
    ASSERT_EQ(sizeof(WAVEFORMATEX), connected.cbFormat);
    EXPECT_EQ(config.nSamplesPerSec,
              reinterpret_cast<WAVEFORMATEX*>(connected.pbFormat)->nSamplesPerSec);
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
    // 2^36 bytes is 64 GiB, so the stream does not reach its end during the cycles.
    config.cbLength = 1LL << 36; // endless for this test
    Build(config);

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
            HRESULT hr = (m_pControl.Get()->*step.pfn)();
            // Pause and Run may return S_FALSE while the change is still under way; GetState then
            // waits up to 5 seconds for it to finish.
            EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
            // -1 is none of the three states, so a value left unset cannot match.
            OAFilterState state = -1;
            EXPECT_EQ(S_OK, m_pControl->GetState(5000, &state));
            EXPECT_EQ(step.state, state);
        }
        EXPECT_FALSE(m_pSource->Stream()->ThreadExists());
        std::vector<GrabbedSample> samples = m_callback.Take();
        // A cycle may deliver nothing before Stop. If it delivers something, the first sample must
        // be the start of the ramp again, which shows that Stop rewinds the stream.
        if (!samples.empty()) {
            EXPECT_EQ(0, samples[0].tStart);
            EXPECT_EQ(RampByte(0), samples[0].bytes[0]);
        }
    }
    // One thread per cycle: the first Pause starts it, Run and the second Pause keep it, and Stop
    // ends it.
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

    // From the end of the first sample to the end of the third, so exactly 2 * cbSample bytes
    // should play.
    LONGLONG llStart = pStream->BytesToTime(m_config.cbSample);
    LONGLONG llStop = pStream->BytesToTime(3 * m_config.cbSample);
    EXPECT_EQ(S_OK, m_pSeeking->SetPositions(&llStart, AM_SEEKING_AbsolutePositioning, &llStop,
                                             AM_SEEKING_AbsolutePositioning));
    LONGLONG llStopNow = 0;
    EXPECT_EQ(S_OK, m_pSeeking->GetStopPosition(&llStopNow));
    EXPECT_EQ(llStop, llStopNow);

    EXPECT_EQ(EC_COMPLETE, RunToCompletion());
    ExpectRamp(m_callback.Take(), m_config.cbSample, 2 * m_config.cbSample);
}

} // namespace
