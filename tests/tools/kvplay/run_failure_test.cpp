// A run whose engine fails part-way is a failed run: the filter delivers end
// of stream before it reports the failure, so the end alone proves nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "kvplay/graph_run.h"
#include "kvplay_fixture.h"
#include "support/test_engine.h"
#include "support/watchdog.h"

namespace {

TEST(KvplayRun, AnEngineReadFailingPartWayFailsTheRunWithItsCode) {
    const HRESULT kFailed = static_cast<HRESULT>(0x80041234);
    CWatchdog watchdog;
    const KvPlay::RunResult r = [kFailed] {
        TestEngineConfig config;
        config.lengthFrames = 48000; // 1 s: sixteen pieces
        CTestEngine* pEngine = CTestEngine::Create(config);
        pEngine->FailAt("Read", 4, kFailed);
        KvPlay::Options o;
        o.sink = KvPlay::SinkKind::Null;
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        std::ostringstream progress;
        KvPlay::RunResult result =
            KvPlay::RunGraph(o, pEngine, nullptr, KvPlay::ProgressOutput{progress, false, {}});
        CoUninitialize();
        pEngine->Release();
        return result;
    }();
    EXPECT_EQ(r.exitCode, KvPlay::kExitGraphFailed);
    EXPECT_NE(r.error.find("80041234"), std::string::npos) << r.error;
    EXPECT_GT(r.totals.bytes, 0u) << "the pieces before the failure were delivered";
}

} // namespace
