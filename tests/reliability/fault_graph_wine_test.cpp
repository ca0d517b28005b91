// Fault injection through the real KvTrksRd.dll in Wine's own graph: every
// engine call a clean run makes (its first three occurrences per method)
// fails once with an HRESULT, and the graph must end cleanly: the connection
// fails, or the run completes, or it aborts with the engine's code; never a
// hang, and every engine reference and reader is given back. (Across the DLL
// boundary an engine reports failures as HRESULTs only: a C++ exception
// cannot cross into the DLL.)
#include "support/com_held.h"
#include "support/test_engine.h"
#include "wine/support/wine_graph.h"

#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

const HRESULT kInjected = E_ACCESSDENIED;

struct Outcome {
    HRESULT hrConnect = E_FAIL;
    bool bComplete = false; // EC_COMPLETE reached the application
    bool bAborted = false;  // EC_ERRORABORT did
    LONG_PTR abortCode = 0;
};

// Runs the graph without a clock until it ends (EC_COMPLETE or
// EC_ERRORABORT), then listens a little longer: a failing fill sends end of
// stream before its EC_ERRORABORT, so the renderer's EC_COMPLETE may come
// first.
Outcome RunOnce(const CComRef<CTestEngine>& pEngine) {
    Outcome out;
    CWineGraph g;
    if (FAILED(g.Create(pEngine->Unknown()))) {
        return out;
    }
    out.hrConnect = g.ConnectDirect();
    if (FAILED(out.hrConnect)) {
        return out;
    }
    g.RemoveClock();
    if (FAILED(g.Control()->Run())) {
        return out;
    }
    DWORD waitedMs = 0;
    DWORD afterEndMs = 0;
    while (waitedMs < 10000 && afterEndMs < 300) {
        long ev = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (g.Events()->GetEvent(&ev, &p1, &p2, 20) == S_OK) {
            if (ev == EC_COMPLETE) {
                out.bComplete = true;
            } else if (ev == EC_ERRORABORT) {
                out.bAborted = true;
                out.abortCode = p1;
            }
            g.Events()->FreeEventParams(ev, p1, p2);
        } else {
            waitedMs += 20;
            if (out.bComplete || out.bAborted) {
                afterEndMs += 20;
            }
        }
    }
    g.Control()->Stop();
    return out;
}

TestEngineConfig Source() {
    TestEngineConfig c;
    c.lengthFrames = 48000 / 2; // half a second: a few samples
    return c;
}

// The (method, occurrence) points of a clean run, the first three of each.
std::vector<std::pair<std::string, int>> InjectionPoints() {
    CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create(Source()));
    const Outcome clean = RunOnce(pEngine);
    EXPECT_TRUE(clean.bComplete);
    EXPECT_FALSE(clean.bAborted);
    std::map<std::string, int> seen;
    std::vector<std::pair<std::string, int>> points;
    for (const std::string& call : pEngine->Calls()) {
        const std::string method = call.substr(0, call.find('('));
        if (method == "ReaderDestroyed") {
            continue;
        }
        int& n = seen[method];
        if (n < 3) {
            points.emplace_back(method, n);
        }
        ++n;
    }
    EXPECT_EQ(ReleaseHeld(pEngine), 0u);
    return points;
}

TEST(FaultThroughTheGraph, EveryEngineCallFailingOnceEndsCleanly) {
    CWatchdog watchdog("fault injection through Wine's graph", 110);
    const std::vector<std::pair<std::string, int>> points = InjectionPoints();
    ASSERT_GT(points.size(), 10u);
    size_t failedConnections = 0, completed = 0, aborted = 0;
    for (const auto& point : points) {
        SCOPED_TRACE(point.first + " #" + std::to_string(point.second));
        CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create(Source()));
        pEngine->FailAt(point.first, point.second, kInjected);
        const Outcome out = RunOnce(pEngine);
        if (FAILED(out.hrConnect)) {
            ++failedConnections;
        } else {
            EXPECT_TRUE(out.bComplete || out.bAborted) << "the run must end, not hang";
            if (out.bAborted) {
                EXPECT_EQ(out.abortCode, LONG_PTR(kInjected)) << "the graph gets the engine's code";
                ++aborted;
            } else {
                ++completed;
            }
            // A failed read of data (the source takes four) or a reader that
            // cannot be made is an error of the stream.
            if (point.first == "Read" || point.first == "CreateReader") {
                EXPECT_TRUE(out.bAborted);
            }
        }
        if (std::getenv("KV_FAULT_TRACE") != nullptr) {
            std::printf("%s #%d: connect 0x%08lx complete %d abort %d code 0x%08lx\n",
                        point.first.c_str(), point.second,
                        static_cast<unsigned long>(out.hrConnect), out.bComplete, out.bAborted,
                        static_cast<unsigned long>(out.abortCode));
        }
        EXPECT_EQ(pEngine->LiveReaders(), 0) << "every reader released";
        EXPECT_EQ(ReleaseHeld(pEngine), 0u) << "every engine reference given back";
    }
    std::printf("[figure] graph injection points = %zu (connection failed %zu, completed %zu, "
                "aborted %zu)\n",
                points.size(), failedConnections, completed, aborted);
}

} // namespace
