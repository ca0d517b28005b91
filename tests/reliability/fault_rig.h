// PlayOnce: one whole life of the reader filter on the filter rig (linked
// in, so that an engine's exceptions reach it in every build) on the test's
// engine: created, the tracks set, joined to the recording stand-in graph,
// connected to the recording sink, paused until the stream ends, stopped,
// disconnected and released. It records what the host and the graph see, and what is left
// over afterwards, for the reliability suites (fault_, hostile_, memory_).
//
// Use:
//   RigOutcome out = PlayOnce(pEngine, options);
//   ExpectNothingLeft(out.left);
//
// Thread safety: drive one rig from one thread; the sink and the graph
// record from the worker thread under their own locks.
#pragma once

#include "platform/com_apartment.h"
#include "support/com_held.h"
#include "support/filter_rig.h"
#include "support/watchdog.h"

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
    RigLeftovers left;       // what the teardown left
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
    CFilterRig rig;
    rig.UseEngine(pEngine);
    const HRESULT hrCreate = rig.CreateFilter();
    if (rig.m_pFilter == nullptr || FAILED(hrCreate)) {
        ADD_FAILURE() << "no filter: " << std::hex << hrCreate;
        return out;
    }
    EXPECT_EQ(rig.JoinGraph(), S_OK);
    out.hrSetTracks = rig.SetTracks();
    if (SUCCEEDED(out.hrSetTracks)) {
        if (options.configure) {
            options.configure(rig.Control());
        }
        out.hrConnect = rig.Connect(options.bSinkAllocator);
    }
    if (SUCCEEDED(out.hrConnect)) {
        if (options.beforePlay) {
            options.beforePlay(rig.m_pSink, rig.MediaSeeking());
        }
        out.hrPause = rig.Pause();
    }
    if (SUCCEEDED(out.hrPause)) {
        if (options.whilePlaying) {
            options.whilePlaying(rig.m_pSink, rig.MediaSeeking());
        }
        out.bEnded = rig.WaitForEndOfStream(options.dwEndTimeoutMs);
    }
    out.hrStop = rig.Stop();
    if (rig.m_pSink != nullptr) {
        for (const SinkEvent& e : rig.m_pSink->Events()) {
            if (e.call == SinkCall::Receive) {
                ++out.cSamples;
                out.bytes.insert(out.bytes.end(), e.bytes.begin(), e.bytes.end());
            } else if (e.call == SinkCall::EndOfStream) {
                ++out.cEndOfStream;
            }
        }
    }
    for (const GraphEvent& e : rig.m_graph.Events()) {
        if (e.lCode == EC_ERRORABORT) {
            out.aborts.push_back(static_cast<HRESULT>(e.lParam1));
        }
    }
    out.left = rig.Teardown();
    return out;
}
inline RigOutcome PlayOnce(const CComRef<CTestEngine>& pEngine,
                           const RigOptions& options = RigOptions()) {
    return PlayOnce(pEngine.Get(), options);
}

// The method name of a logged call ("Read(24000)" -> "Read").
inline std::string MethodOf(const std::string& call) {
    return call.substr(0, call.find('('));
}

} // namespace rig
