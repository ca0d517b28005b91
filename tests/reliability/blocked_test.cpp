// Stop and seek against a worker that downstream holds up: a Receive that
// blocks, samples refused (S_FALSE, E_FAIL, VFW_E_WRONG_STATE), and a
// downstream that keeps every buffer so that the worker waits in
// GetDeliveryBuffer (and, like a renderer, gives them back when a flush
// begins). Stop (as a graph stops: downstream first) and a seek
// must return every time; how long they take is reported, not judged.
#include "reliability/protocol_rig.h"

#include <random>
#include <string>
#include <ostream>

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

// What a holdup is, in failure messages and test names.
void PrintTo(const HoldupCase& c, std::ostream* os) {
    *os << c.name;
}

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

    // Waits until the worker is held up as armed in the run since the sink's
    // events were last cleared: blocked in Receive; refused, which ends the
    // run with its end of stream; or with every buffer of the allocator held
    // downstream, so that it waits in GetDeliveryBuffer. The sink gives its
    // held buffers back when a flush begins and keeps none it refuses, so
    // each run after a seek holds all of them again.
    void WaitHeldUp() {
        switch (GetParam().holdup) {
        case Holdup::BlockedReceive:
            ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs)) << "the worker was not held up";
            return;
        case Holdup::HeldBuffers: {
            ALLOCATOR_PROPERTIES props = {};
            ASSERT_NE(m_pSink->NotifiedAllocator(), nullptr);
            ASSERT_EQ(m_pSink->NotifiedAllocator()->GetProperties(&props), S_OK);
            ASSERT_GT(props.cBuffers, 0);
            ASSERT_TRUE(m_pSink->WaitForHeld(size_t(props.cBuffers), kWaitMs))
                << "the worker was not held up: " << m_pSink->HeldCount() << " of "
                << props.cBuffers << " buffers held";
            return;
        }
        default:
            ASSERT_TRUE(m_pSink->WaitFor(SinkCall::EndOfStream, 1, kWaitMs))
                << "the refused run did not end";
            return;
        }
    }

    void Report(const char* pszOp, CLatencies& latencies) {
        const std::string prefix = std::string("blocked.") + GetParam().name + "." + pszOp;
        Figure((prefix + ".runs").c_str(), double(latencies.Count()));
        Figure((prefix + ".median_us").c_str(), latencies.MedianUs());
        Figure((prefix + ".max_us").c_str(), latencies.MaxUs());
    }
};

// Each run: play, wait until the worker is held up, stop as a graph does.
// Each run has its own watchdog: a slow machine may take long over all of
// them, but no single stop may hang.
TEST_P(Blocked, StopReturns) {
    const int cRuns = RunCount(1000);
    CLatencies latencies;
    for (int i = 0; i < cRuns; ++i) {
        CWatchdog watchdog("stop " + std::to_string(i) + " of a held-up worker", 60);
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
// releases a blocked Receive or gives the held buffers back. Before each
// seek, what the sink has seen so far (a complete stretch: the worker is
// held up, or its run has ended) is checked and cleared.
TEST_P(Blocked, SeekReturns) {
    const int cRuns = RunCount(1000);
    std::mt19937 random(7);
    CLatencies latencies;
    Arm();
    Pause();
    for (int i = 0; i < cRuns && !HasFailure(); ++i) {
        CWatchdog watchdog("seek " + std::to_string(i) + " with a held-up worker", 60);
        WaitHeldUp();
        if (HasFailure()) {
            break;
        }
        ExpectProtocol(m_pSink->Events());
        m_pSink->ClearEvents();
        const REFERENCE_TIME rtTarget = REFERENCE_TIME(random() % (9 * kUnitsPerSecond));
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(SeekTo(rtTarget), S_OK);
        latencies.Add(std::chrono::steady_clock::now() - t0);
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
