// Stop and seek against a worker that downstream holds up: a Receive that
// blocks, samples refused (S_FALSE, E_FAIL, VFW_E_WRONG_STATE), and a
// downstream that keeps every buffer so that the worker waits in
// GetDeliveryBuffer. Stop (as a graph stops: downstream first) and a seek
// must return every time; how long they take is reported, not judged.
#include "reliability/protocol_rig.h"

#include <atomic>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace reliability;

enum class Holdup { BlockedReceive, RefusedFalse, RefusedFail, RefusedWrongState, HeldBuffers };

struct HoldupCase {
    const char* name;
    Holdup holdup;
};

const HoldupCase kHoldups[] = {
    {"blocked_receive", Holdup::BlockedReceive}, {"refused_s_false", Holdup::RefusedFalse},
    {"refused_e_fail", Holdup::RefusedFail},     {"refused_wrong_state", Holdup::RefusedWrongState},
    {"held_buffers", Holdup::HeldBuffers},
};

// The allocator's buffer count that DecideBufferSize asks for.
const size_t kBuffers = 3;

class Blocked : public CPlaySession, public ::testing::WithParamInterface<HoldupCase> {
protected:
    void SetUp() override {
        CPlaySession::SetUp();
        // Ten seconds: a run never reaches its end during the test.
        Make(Source(48000, 2, 16, 480000));
    }

    void Arm() {
        switch (GetParam().holdup) {
        case Holdup::BlockedReceive:
            m_pSink->SetBlockReceive(true);
            break;
        case Holdup::RefusedFalse:
            m_pSink->SetReceiveResult(S_FALSE);
            break;
        case Holdup::RefusedFail:
            m_pSink->SetReceiveResult(E_FAIL);
            break;
        case Holdup::RefusedWrongState:
            m_pSink->SetReceiveResult(VFW_E_WRONG_STATE);
            break;
        case Holdup::HeldBuffers:
            m_pSink->SetHoldSamples(true);
            break;
        }
    }
    void Disarm() {
        m_pSink->SetBlockReceive(false);
        m_pSink->SetReceiveResult(S_OK);
        m_pSink->SetHoldSamples(false);
        m_pSink->ReleaseHeldSamples();
    }

    // Waits until the worker is held up as armed in the run after the last
    // flush (or the first run): blocked in Receive, refused (the run then
    // ends), or with every buffer it could get held downstream. A run after
    // a seek may start with buffers still held (the one refused during the
    // flush, and one delivered between the release and the flush), so after
    // a flush one sample and a moment without another tell that it is held
    // up there: the worker then waits for a buffer.
    void WaitHeldUp() {
        if (GetParam().holdup == Holdup::BlockedReceive) {
            ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs));
            return;
        }
        for (DWORD waited = 0; waited <= kWaitMs; ++waited) {
            const std::vector<SinkEvent> events = m_pSink->Events();
            size_t cFlushes = 0;
            size_t cSamples = 0;
            for (const SinkEvent& e : events) {
                if (e.call == SinkCall::EndFlush) {
                    cFlushes++;
                    cSamples = 0;
                } else if (e.call == SinkCall::Receive) {
                    cSamples++;
                }
            }
            const size_t cNeeded =
                GetParam().holdup != Holdup::HeldBuffers || cFlushes != 0 ? 1 : kBuffers;
            if (cSamples >= cNeeded) {
                if (GetParam().holdup == Holdup::HeldBuffers && cFlushes != 0) {
                    Sleep(5);
                }
                return;
            }
            Sleep(1);
        }
        FAIL() << "the worker was not held up";
    }

    void Report(const char* pszOp, CLatencies& latencies) {
        const std::string prefix = std::string("blocked.") + GetParam().name + "." + pszOp;
        Figure((prefix + ".runs").c_str(), double(latencies.Count()));
        Figure((prefix + ".median_us").c_str(), latencies.MedianUs());
        Figure((prefix + ".max_us").c_str(), latencies.MaxUs());
    }
};

// Each run: play, wait until the worker is held up, stop as a graph does.
TEST_P(Blocked, StopReturns) {
    CWatchdog watchdog("stop of a held-up worker", 100);
    const int cRuns = RunCount(1000);
    CLatencies latencies;
    for (int i = 0; i < cRuns; ++i) {
        Arm();
        Pause();
        WaitHeldUp();
        if (HasFatalFailure()) {
            return;
        }
        const auto t0 = std::chrono::steady_clock::now();
        Stop();
        latencies.Add(std::chrono::steady_clock::now() - t0);
        Disarm();
        if (HasFailure()) {
            return;
        }
    }
    Report("stop", latencies);
}

// One session, a seek each time the worker is held up. The seek's flush
// releases a blocked Receive; a renderer gives its buffers back when a flush
// begins, which a helper thread does here for the held buffers. Before each
// seek, what the sink has seen so far (a complete stretch: the worker is
// held up, or its run has ended) is checked and cleared.
TEST_P(Blocked, SeekReturns) {
    CWatchdog watchdog("seek with a held-up worker", 100);
    const int cRuns = RunCount(1000);
    const bool bHeld = GetParam().holdup == Holdup::HeldBuffers;
    std::atomic<bool> bDone{false};
    std::atomic<int> nSeek{0};
    std::thread renderer;
    if (bHeld) {
        renderer = std::thread([&] {
            int nHandled = 0;
            while (!bDone) {
                if (nHandled < nSeek && m_pSink->WaitFor(SinkCall::BeginFlush, 1, 20)) {
                    nHandled = nSeek;
                    m_pSink->ReleaseHeldSamples();
                } else {
                    Sleep(1);
                }
            }
        });
    }
    std::mt19937 random(7);
    CLatencies latencies;
    Arm();
    Pause();
    for (int i = 0; i < cRuns && !HasFailure(); ++i) {
        WaitHeldUp();
        if (HasFailure()) {
            break;
        }
        ExpectProtocol(m_pSink->Events());
        m_pSink->ClearEvents();
        const REFERENCE_TIME rtTarget = REFERENCE_TIME(random() % (9 * kUnitsPerSecond));
        nSeek++;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(SeekTo(rtTarget), S_OK);
        latencies.Add(std::chrono::steady_clock::now() - t0);
    }
    bDone = true;
    if (renderer.joinable()) {
        renderer.join();
    }
    Stop();
    Disarm();
    Report("seek", latencies);
}

INSTANTIATE_TEST_SUITE_P(Holdups, Blocked, ::testing::ValuesIn(kHoldups),
                         [](const ::testing::TestParamInfo<HoldupCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
