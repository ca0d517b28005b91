// The protocol check itself (it must see each kind of violation, or the
// suites' zero means nothing), and the protocol under concurrent control: a
// host thread seeking, changing the stop and the rate while the graph's
// thread pauses, runs and stops the filter.
#include "reliability/protocol_rig.h"

#include <atomic>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace reliability;

// A session from a transcript: R sample, r refused sample, E end of stream,
// [ BeginFlush, ] EndFlush.
std::vector<SinkEvent> Session(const char* psz) {
    std::vector<SinkEvent> events;
    for (const char* p = psz; *p != '\0'; ++p) {
        switch (*p) {
        case 'R':
        case 'r':
            events.emplace_back(SinkCall::Receive);
            events.back().hrReturned = *p == 'R' ? S_OK : S_FALSE;
            break;
        case 'E':
            events.emplace_back(SinkCall::EndOfStream);
            break;
        case '[':
            events.emplace_back(SinkCall::BeginFlush);
            break;
        default:
            events.emplace_back(SinkCall::EndFlush);
            break;
        }
    }
    return events;
}

TEST(ProtocolCheck, TellsEachViolation) {
    const struct {
        const char* transcript;
        std::vector<std::string> violations; // their beginnings
    } cases[] = {
        {"", {}},
        {"RRRE", {}},
        {"RRE[]RRE", {}},
        {"RR[RRrE]RE", {}}, // accepted while the flush began, one refused, the run's end
        {"RR[E]R[]", {}},
        {"RRERR", {"sample after end of stream", "sample after end of stream"}},
        {"RREE", {"second end of stream"}},
        {"RE[r]", {"sample after end of stream"}},
        {"R[EE]", {"second end of stream"}},
        {"R[rr]", {"sample during a flush"}},
        {"R[rEr]", {"sample after end of stream"}},
        {"R]", {"EndFlush without BeginFlush"}},
        {"[[]]", {"BeginFlush inside a flush", "EndFlush without BeginFlush"}},
        {"R[r", {"flush never ended"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transcript);
        const std::vector<std::string> found = CheckProtocol(Session(c.transcript));
        ASSERT_EQ(found.size(), c.violations.size());
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].rfind(c.violations[i], 0), 0u) << found[i];
        }
    }
}

class Protocol : public CPlaySession {};

// The graph's thread (this one) cycles Pause, Run and Stop; a host thread
// meanwhile sets random start positions, start and stop pairs and rates.
// Nothing may hang (the watchdog), each session must keep the protocol,
// and no worker may outlive a Stop.
TEST_F(Protocol, ConcurrentSeeksAndStateChanges) {
    CWatchdog watchdog("concurrent seeks and state changes", 100);
    Make(Source(48000, 2, 16, 48000));
    const int cCycles = RunCount(500);
    std::atomic<bool> bDone{false};
    std::atomic<long> cCalls{0};
    std::atomic<long> cUnexpected{0};
    std::thread host([&] {
        std::mt19937 random(99);
        while (!bDone) {
            REFERENCE_TIME rtStart = REFERENCE_TIME(random() % kUnitsPerSecond);
            REFERENCE_TIME rtStop = rtStart + REFERENCE_TIME(random() % kUnitsPerSecond);
            HRESULT hr = S_OK;
            switch (random() % 4) {
            case 0:
            case 1:
                hr = SeekTo(rtStart);
                break;
            case 2:
                hr = m_pSeeking->SetPositions(&rtStart, AM_SEEKING_AbsolutePositioning, &rtStop,
                                              AM_SEEKING_AbsolutePositioning);
                break;
            default:
                hr = m_pSeeking->SetRate(1.0 + double(random() % 4));
                if (hr == E_INVALIDARG) {
                    hr = S_OK; // 1.0 is refused by rule
                }
                break;
            }
            cCalls++;
            cUnexpected += hr == S_OK ? 0 : 1;
            if (random() % 2 == 0) {
                Sleep(1);
            }
        }
    });
    std::mt19937 random(5);
    for (int i = 0; i < cCycles && !HasFailure(); ++i) {
        if (random() % 2 == 0) {
            Pause();
        }
        Run();
        if (random() % 2 == 0) {
            Sleep(1);
        }
        Stop();
    }
    bDone = true;
    host.join();
    Figure("protocol.concurrent.cycles", cCycles);
    Figure("protocol.concurrent.host_calls", double(cCalls));
    Figure("protocol.concurrent.sessions_checked", double(CProtocolTally::Get().cSessions));
    Figure("protocol.concurrent.violations", double(CProtocolTally::Get().cViolations));
    Figure("protocol.concurrent.workers_left", m_cWorkersLeft);
    EXPECT_EQ(cUnexpected, 0);
}

} // namespace
