// CPlayRig: one whole life of the reader filter (linked in, so that an
// engine's exceptions reach it in every build) on a test engine: created, the
// tracks set, joined to a recording stand-in graph, connected to the
// recording sink, paused until the stream ends, stopped, disconnected and
// released. It records what the host and the graph see, and what is left
// over afterwards, for the reliability suites (fault_, hostile_, memory_).
//
// Use:
//   RigOutcome out = PlayOnce(pEngine, options);
//   ExpectNothingLeft(out, pEngine);
//
// Thread safety: drive one rig from one thread; the sink and the graph
// record from the worker thread under their own locks.
#pragma once

#include "filter/kv_tracks_reader.h"
#include "frame/support/test_graph.h"
#include "frame/support/test_sink.h"
#include "frame/support/test_watchdog.h"
#include "stream/kv_tracks_stream.h"
#include "support/test_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace rig {

struct RigOptions {
    // Called after SetTracks, before the connection: the host's properties.
    std::function<void(IKvTracksReader*)> configure;
    // Called once connected, before the filter is paused (a seek, a stop,
    // the sink told to block).
    std::function<void(CTestSink*, IMediaSeeking*)> beforePlay;
    // Called while playing, after the filter is paused.
    std::function<void(CTestSink*, IMediaSeeking*)> whilePlaying;
    bool bSinkAllocator = true;
    DWORD dwEndTimeoutMs = 10000;
};

struct RigOutcome {
    HRESULT hrSetTracks = E_UNEXPECTED;
    HRESULT hrConnect = E_UNEXPECTED; // not tried: E_UNEXPECTED
    HRESULT hrPause = E_UNEXPECTED;
    HRESULT hrStop = E_UNEXPECTED;
    bool bEnded = false; // end of stream reached the sink within the limit
    size_t cEndOfStream = 0;
    std::vector<HRESULT> aborts; // codes of the EC_ERRORABORT events
    size_t cSamples = 0;
    std::vector<BYTE> bytes; // every delivered byte, in order
    // What was left after the teardown.
    ULONG cFilterRefsLeft = ~0u; // the final Release's answer
    ULONG cSinkRefsLeft = ~0u;
    LONG cObjectsLeft = -1; // live frame objects (what DllCanUnloadNow counts)
};

// The stream's end as a graph sees it.
enum class Ending {
    NoSetTracks,  // SetTracks failed
    NoConnection, // the pin did not connect
    NoPause,      // the filter could not be paused
    Completed,    // end of stream, no error event
    Aborted,      // end of stream and EC_ERRORABORT
    NoEnd,        // neither within the limit: a hang
};

inline Ending EndingOf(const RigOutcome& o) {
    if (FAILED(o.hrSetTracks)) {
        return Ending::NoSetTracks;
    }
    if (FAILED(o.hrConnect)) {
        return Ending::NoConnection;
    }
    if (FAILED(o.hrPause)) {
        return Ending::NoPause;
    }
    if (!o.bEnded) {
        return Ending::NoEnd;
    }
    return o.aborts.empty() ? Ending::Completed : Ending::Aborted;
}

inline const char* EndingName(Ending e) {
    switch (e) {
    case Ending::NoSetTracks:
        return "SetTracks fails";
    case Ending::NoConnection:
        return "connection fails";
    case Ending::NoPause:
        return "pause fails";
    case Ending::Completed:
        return "completes";
    case Ending::Aborted:
        return "aborts";
    case Ending::NoEnd:
        return "never ends";
    }
    return "?";
}

inline RigOutcome PlayOnce(CTestEngine* pEngine, const RigOptions& options = RigOptions()) {
    RigOutcome out;
    CTestGraph graph;
    HRESULT hr = S_OK;
    CUnknown* pUnk = CKvTracksReader::CreateInstance(nullptr, &hr);
    if (pUnk == nullptr || FAILED(hr)) {
        ADD_FAILURE() << "no filter: " << std::hex << hr;
        return out;
    }
    pUnk->NonDelegatingAddRef();
    CKvTracksReader* pFilter = static_cast<CKvTracksReader*>(pUnk);
    IKvTracksReader* pControl = static_cast<IKvTracksReader*>(pFilter);
    CKvTracksStream* pStream = pFilter->Stream();
    IMediaSeeking* pSeeking = nullptr;
    pStream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking));
    EXPECT_EQ(pFilter->JoinFilterGraph(&graph, L"reader"), S_OK);

    CTestSink* pSink = CTestSink::Create();
    pSink->SetOwnAllocator(options.bSinkAllocator);
    out.hrSetTracks = pControl->SetTracks(pEngine->Unknown());
    if (SUCCEEDED(out.hrSetTracks)) {
        if (options.configure) {
            options.configure(pControl);
        }
        out.hrConnect = pStream->Connect(pSink->InputPin(), nullptr);
    }
    if (SUCCEEDED(out.hrConnect)) {
        if (options.beforePlay) {
            options.beforePlay(pSink, pSeeking);
        }
        EXPECT_EQ(pSink->Pause(), S_OK);
        out.hrPause = pFilter->Pause();
    }
    if (SUCCEEDED(out.hrPause)) {
        if (options.whilePlaying) {
            options.whilePlaying(pSink, pSeeking);
        }
        out.bEnded = pSink->WaitFor(SinkCall::EndOfStream, 1, options.dwEndTimeoutMs);
    }
    // Stop waits for the worker: every event it sends is in by then.
    pSink->Stop();
    out.hrStop = pFilter->Stop();
    for (const GraphEvent& e : graph.Events()) {
        if (e.lCode == EC_ERRORABORT) {
            out.aborts.push_back(static_cast<HRESULT>(e.lParam1));
        }
    }
    for (const SinkEvent& e : pSink->Events()) {
        if (e.call == SinkCall::Receive) {
            ++out.cSamples;
            out.bytes.insert(out.bytes.end(), e.bytes.begin(), e.bytes.end());
        } else if (e.call == SinkCall::EndOfStream) {
            ++out.cEndOfStream;
        }
    }
    pStream->Disconnect();
    pSink->InputPin()->Disconnect();
    pFilter->JoinFilterGraph(nullptr, nullptr);
    if (pSeeking != nullptr) {
        pSeeking->Release();
    }
    out.cFilterRefsLeft = pUnk->NonDelegatingRelease();
    out.cSinkRefsLeft = pSink->Release();
    out.cObjectsLeft = CBaseObject::ObjectsActive();
    return out;
}

// Every reference back and every object gone: the filter, the sink, the
// engine's readers and the engine's references (the test holds one).
inline void ExpectNothingLeft(const RigOutcome& o, CTestEngine* pEngine) {
    EXPECT_EQ(o.cFilterRefsLeft, 0u);
    EXPECT_EQ(o.cSinkRefsLeft, 0u);
    EXPECT_EQ(o.cObjectsLeft, 0);
    EXPECT_EQ(pEngine->LiveReaders(), 0);
    EXPECT_EQ(pEngine->RefCount(), 1);
}

// The method name of a logged call ("Read(24000)" -> "Read").
inline std::string MethodOf(const std::string& call) {
    return call.substr(0, call.find('('));
}

} // namespace rig
