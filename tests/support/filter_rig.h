// CFilterRig: the reader filter (linked in) on the scriptable test engine,
// its pin connected to the recording sink, driven as a graph drives it, and
// torn down with every reference and object counted. The stream, seeking,
// codec-profile and reliability tests all build on it.
//
//   CFilterRig rig;                        // or a FilterRigTest fixture
//   CKvTracksStream* s = rig.Make(config); // engine, filter, tracks, pin set up
//   rig.Connect(); rig.Pause();            // sink first, as a graph does
//   rig.WaitForEndOfStream();
//   rig.Finish();                          // stop, disconnect, release, check
//
// The steps can be taken one by one (CreateEngine, CreateFilter, SetTracks,
// SetUpPin); each returns what the filter answered, so that a test of
// failures records instead of asserting. Teardown undoes whatever was done
// and returns what was left; ExpectNothingLeft checks it: the filter's and
// the sink's last Release give 0, the engine has no live reader and no
// reference from the filter, and no frame object is alive.
//
// Thread safety: drive a rig from one thread; the sink and the graph record
// from the worker thread under their own locks.
#pragma once

#include "platform/com_apartment.h"
#include "filter/kv_tracks_reader.h"
#include "support/graph/test_graph.h"
#include "support/graph/test_sink.h"
#include "stream/kv_tracks_stream.h"
#include "support/stream_probe.h"
#include "support/test_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// What a teardown left behind.
struct RigLeftovers {
    ULONG cFilterRefs = 0; // the filter's last NonDelegatingRelease
    ULONG cSinkRefs = 0;   // the sink's last Release
    LONG cLiveReaders = 0; // the engine's readers still alive
    LONG cEngineRefs = 0;  // engine references beyond the test's own
    LONG cObjects = 0;     // live frame objects (what DllCanUnloadNow counts)
};

inline void ExpectNothingLeft(const RigLeftovers& left) {
    EXPECT_EQ(left.cFilterRefs, 0u) << "the filter's last Release";
    EXPECT_EQ(left.cSinkRefs, 0u) << "the sink's last Release";
    EXPECT_EQ(left.cLiveReaders, 0) << "readers the filter left alive";
    EXPECT_EQ(left.cEngineRefs, 0) << "engine references the filter kept";
    EXPECT_EQ(left.cObjects, 0) << "frame objects alive";
}

class CFilterRig {
public:
    CFilterRig() = default;
    virtual ~CFilterRig() { Teardown(); }
    CFilterRig(const CFilterRig&) = delete;
    CFilterRig& operator=(const CFilterRig&) = delete;

    // A new engine, owned by the rig.
    CTestEngine* CreateEngine(const TestEngineConfig& config = TestEngineConfig()) {
        m_pEngine = CTestEngine::Create(config);
        m_bSharedEngine = false;
        return m_pEngine;
    }
    // The test's own engine: the rig takes a reference of its own, and the
    // test's reference is not counted as left over.
    void UseEngine(CTestEngine* pEngine) {
        pEngine->AddRef();
        m_pEngine = pEngine;
        m_bSharedEngine = true;
    }
    // The filter, held by one non-delegating reference.
    HRESULT CreateFilter() {
        HRESULT hr = S_OK;
        CUnknown* pUnk = CKvTracksReader::CreateInstance(nullptr, &hr);
        if (pUnk == nullptr) {
            return FAILED(hr) ? hr : E_OUTOFMEMORY;
        }
        pUnk->NonDelegatingAddRef();
        m_pFilter = static_cast<CKvTracksReader*>(pUnk);
        return hr;
    }
    HRESULT SetTracks() { return Control()->SetTracks(m_pEngine->Unknown()); }
    // The pin set up as a media type query leaves it (the table built, the
    // output format chosen).
    HRESULT SetUpPin() {
        CMediaType mt;
        return CKvTracksStreamProbe::MediaType(Stream(), &mt);
    }

    // All four steps on an engine made from config, the engine's log
    // cleared; the stream, or null when there is no filter.
    CKvTracksStream* Make(const TestEngineConfig& config = TestEngineConfig()) {
        CreateEngine(config);
        EXPECT_EQ(CreateFilter(), S_OK);
        if (m_pFilter == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(SetTracks(), S_OK);
        EXPECT_EQ(SetUpPin(), S_OK);
        m_pEngine->ClearCalls();
        return Stream();
    }
    // The same on the test engine's defaults changed by `change`.
    CKvTracksStream* Make(const std::function<void(TestEngineConfig&)>& change) {
        TestEngineConfig config;
        if (change) {
            change(config);
        }
        return Make(config);
    }

    // Joins the recording stand-in graph (EC_ERRORABORT and friends).
    HRESULT JoinGraph() {
        const HRESULT hr = m_pFilter->JoinFilterGraph(&m_graph, L"reader");
        m_bInGraph = SUCCEEDED(hr);
        return hr;
    }
    // A new recording sink (its own allocator unless told), connected to the
    // pin unless told not to.
    HRESULT Connect(bool bSinkAllocator = true, bool bConnect = true) {
        m_pSink = CTestSink::Create();
        m_pSink->SetOwnAllocator(bSinkAllocator);
        return bConnect ? Stream()->Connect(m_pSink->InputPin(), nullptr) : S_OK;
    }

    // State changes as a graph makes them: the sink first. The first
    // failure is returned.
    HRESULT Pause() {
        const HRESULT hr = m_pSink != nullptr ? m_pSink->Pause() : S_OK;
        return FAILED(hr) ? hr : m_pFilter->Pause();
    }
    HRESULT Run() {
        const HRESULT hr = m_pSink != nullptr ? m_pSink->Run(0) : S_OK;
        return FAILED(hr) ? hr : m_pFilter->Run(0);
    }
    // Stop waits for the worker: every event it sends is in by then.
    HRESULT Stop() {
        const HRESULT hr = m_pSink != nullptr ? m_pSink->Stop() : S_OK;
        const HRESULT hrFilter = m_pFilter->Stop();
        return FAILED(hr) ? hr : hrFilter;
    }
    bool WaitForEndOfStream(DWORD dwTimeoutMs = 10000) {
        return m_pSink->WaitFor(SinkCall::EndOfStream, 1, dwTimeoutMs);
    }
    // A new start position, the stop left as it is.
    HRESULT SeekTo(REFERENCE_TIME rtStart) {
        return MediaSeeking()->SetPositions(&rtStart, AM_SEEKING_AbsolutePositioning, nullptr,
                                            AM_SEEKING_NoPositioning);
    }

    // The samples among events (the sink's, unless given), in order.
    std::vector<SinkEvent> Samples() { return Samples(m_pSink->Events()); }
    static std::vector<SinkEvent> Samples(const std::vector<SinkEvent>& events) {
        std::vector<SinkEvent> samples;
        for (const SinkEvent& e : events) {
            if (e.call == SinkCall::Receive) {
                samples.push_back(e);
            }
        }
        return samples;
    }

    CKvTracksStream* Stream() { return m_pFilter->Stream(); }
    IKvTracksReader* Control() { return static_cast<IKvTracksReader*>(m_pFilter); }
    IKvCodecProfile* Profile() { return static_cast<IKvCodecProfile*>(m_pFilter); }
    // The pin's IMediaSeeking, asked for on first use; released before the
    // filter.
    IMediaSeeking* MediaSeeking() {
        if (m_pSeeking == nullptr) {
            Stream()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_pSeeking));
        }
        return m_pSeeking;
    }

    // The filter's last reference given back (IMediaSeeking first); what
    // the release answered.
    ULONG ReleaseFilter() {
        if (m_pSeeking != nullptr) {
            m_pSeeking->Release();
            m_pSeeking = nullptr;
        }
        const ULONG cRefs = static_cast<CUnknown*>(m_pFilter)->NonDelegatingRelease();
        m_pFilter = nullptr;
        return cRefs;
    }

    // Stops, disconnects, leaves the graph and releases all the rig made, in
    // that order; the rig can then make again.
    RigLeftovers Teardown() {
        RigLeftovers left;
        if (m_pSink != nullptr) {
            m_pSink->Stop();
        }
        if (m_pFilter != nullptr) {
            m_pFilter->Stop();
            if (m_pSink != nullptr) {
                Stream()->Disconnect();
                m_pSink->InputPin()->Disconnect();
            }
            if (m_bInGraph) {
                m_pFilter->JoinFilterGraph(nullptr, nullptr);
                m_bInGraph = false;
            }
            left.cFilterRefs = ReleaseFilter();
        }
        if (m_pSink != nullptr) {
            left.cSinkRefs = m_pSink->Release();
            m_pSink = nullptr;
        }
        if (m_pEngine != nullptr) {
            left.cLiveReaders = m_pEngine->LiveReaders();
            left.cEngineRefs = LONG(m_pEngine->Release()) - (m_bSharedEngine ? 1 : 0);
            m_pEngine = nullptr;
        }
        left.cObjects = CBaseObject::ObjectsActive();
        return left;
    }
    // Teardown and the leak checks; a test may stop its own way first.
    virtual void Finish() { ExpectNothingLeft(Teardown()); }

    CTestEngine* m_pEngine = nullptr;
    CKvTracksReader* m_pFilter = nullptr;
    CTestSink* m_pSink = nullptr;
    CTestGraph m_graph;

private:
    IMediaSeeking* m_pSeeking = nullptr;
    bool m_bInGraph = false;
    bool m_bSharedEngine = false;
};

// A test with a rig: COM on the test's thread, and the rig finished, with
// the leak checks, when the test ends.
class FilterRigTest : public ::testing::Test, public CFilterRig {
protected:
    using CFilterRig::Run; // not the test's own Run
    // The standard allocator of a connection needs COM on this thread.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_com.Result())); }
    void TearDown() override { Finish(); }

    // Made before the test starts, gone after TearDown's checks.
    CComApartmentScope m_com{COINIT_MULTITHREADED};
};
