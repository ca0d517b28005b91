// The allocator failing under the stream: a Commit that fails when the
// filter is paused, and GetBuffer failing under the running worker (the
// allocator decommitted, and committed again or not). A failed commit leaves
// the filter stopped; an outage loses and repeats no audio and still lets
// Stop return.
#include "reliability/fault_rig.h"

#include <chrono>
#include <thread>

namespace {

using namespace rig;

class AllocatorFault : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(m_com.Result()));
        // 2 s of 16-bit stereo at 48 kHz: 32 fills, 64 pieces.
        m_pEngine = AdoptRef(CTestEngine::Create());
        m_pEngine->Configure([](TestEngineConfig& c) { c.lengthFrames = 96000; });
    }
    void TearDown() override { EXPECT_EQ(ReleaseHeld(m_pEngine), 0u); }

    CComApartmentScope m_com{COINIT_MULTITHREADED}; // first made, last gone
    CComRef<CTestEngine> m_pEngine;
};

TEST_F(AllocatorFault, FailedCommitLeavesTheFilterStopped) {
    CWatchdog watchdog("failed commit");
    // Once connected, the connection's allocator is resized to no buffers:
    // it cannot be committed when the filter is paused.
    HRESULT hrSizes = E_UNEXPECTED;
    RigOptions options;
    options.beforePlay = [&](CTestSink*, IMediaSeeking* pSeeking) {
        CComRef<IPin> pPin;
        ASSERT_EQ(pSeeking->QueryInterface(IID_IPin, pPin.AsVoid()), S_OK);
        CComRef<IPin> pPeer;
        ASSERT_EQ(pPin->ConnectedTo(&pPeer), S_OK);
        CComRef<IMemInputPin> pInput;
        ASSERT_EQ(pPeer.As(IID_IMemInputPin, &pInput), S_OK);
        CComRef<IMemAllocator> pAlloc;
        ASSERT_EQ(pInput->GetAllocator(&pAlloc), S_OK);
        ALLOCATOR_PROPERTIES none{};
        ALLOCATOR_PROPERTIES actual{};
        none.cbAlign = 1;
        hrSizes = pAlloc->SetProperties(&none, &actual);
    };
    const RigOutcome out = PlayOnce(m_pEngine, options);
    ASSERT_EQ(hrSizes, S_OK);
    EXPECT_EQ(EndingOf(out), Ending::NoPause) << std::hex << out.hrPause;
    EXPECT_EQ(out.cSamples, 0u);
    EXPECT_EQ(out.hrStop, S_OK);
    EXPECT_EQ(m_pEngine->CountCalls("Read"), 0u) << "no worker ran";
    ExpectNothingLeft(out.left);
}

// The allocator decommitted while the worker is delivering (held in
// Receive), then committed again 30 ms later or never: GetBuffer fails under
// the worker. Inside a split the pin may take the decommit for its own stop
// and end the stream; at the top of the loop it retries until a command
// comes. Either way no audio is repeated or skipped in what was delivered,
// the outage is no error of the stream, at most one end of stream is sent,
// and Stop returns.
TEST_F(AllocatorFault, DecommitWhileDelivering) {
    CWatchdog watchdog("allocator decommitted while delivering");
    const size_t cbAll = 96000u * 4u;
    for (bool bRecommit : {true, false}) {
        SCOPED_TRACE(bRecommit ? "committed again" : "never committed again");
        RigOptions options;
        options.dwEndTimeoutMs = 1000;
        options.beforePlay = [](CTestSink* pSink, IMediaSeeking*) { pSink->SetBlockReceive(true); };
        options.whilePlaying = [&](CTestSink* pSink, IMediaSeeking*) {
            ASSERT_TRUE(pSink->WaitForBlocked(10000));
            IMemAllocator* pAlloc = pSink->NotifiedAllocator();
            ASSERT_NE(pAlloc, nullptr);
            ASSERT_EQ(pAlloc->Decommit(), S_OK);
            pSink->SetBlockReceive(false);
            if (bRecommit) {
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
                ASSERT_EQ(pAlloc->Commit(), S_OK);
            }
        };
        const RigOutcome out = PlayOnce(m_pEngine, options);
        const Ending ending = EndingOf(out);
        EXPECT_TRUE(ending == Ending::Completed || ending == Ending::NoEnd) << EndingName(ending);
        EXPECT_TRUE(out.aborts.empty());
        EXPECT_LE(out.cEndOfStream, 1u);
        EXPECT_EQ(out.hrStop, S_OK);
        EXPECT_GE(out.cSamples, 1u);
        ASSERT_LE(out.bytes.size(), cbAll);
        EXPECT_EQ(FirstPatternMismatch(out.bytes.data(), out.bytes.size(), 0), out.bytes.size());
        std::printf("[ figures  ] %s: %s after %zu of %zu bytes\n",
                    bRecommit ? "committed again" : "never committed again", EndingName(ending),
                    out.bytes.size(), cbAll);
        ExpectNothingLeft(out.left);
        m_pEngine->ClearCalls();
    }
}

} // namespace
