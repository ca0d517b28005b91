// Seeking through Wine's filter graph manager: its IMediaSeeking reaches our
// pin through the Null Renderer and the Sample Grabber. Positions, a seek
// while running and while paused, a stop position, many seeks in a row, and
// what the graph does with rates.
#include "support/com_held.h"
#include "support/test_engine.h"
#include "support/units.h"
#include "support/watchdog.h"
#include "wine/support/wine_graph.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// The test engine's default source: 16-bit stereo at 48 kHz.
const LONGLONG kBytesPerSecond = 48000 * 4;

// A graph on a test engine, connected directly; the graph keeps its clock
// unless told otherwise, so a run lasts as long as its audio.
class WineSeeking : public ::testing::Test {
protected:
    // A buffer duration of 0 leaves the filter's default.
    void Make(LONGLONG lengthFrames, bool bClock = true, LONG lBufferMs = 0) {
        m_pEngine = AdoptRef(CTestEngine::Create());
        m_pEngine->Configure([&](TestEngineConfig& c) { c.lengthFrames = lengthFrames; });
        m_graph.emplace();
        m_pGraph = &*m_graph;
        ASSERT_EQ(m_pGraph->Create(m_pEngine->Unknown()), S_OK);
        if (lBufferMs != 0) {
            ASSERT_EQ(m_pGraph->Reader()->SetBufferDuration(lBufferMs), S_OK);
        }
        ASSERT_EQ(m_pGraph->ConnectDirect(), S_OK);
        if (!bClock) {
            ASSERT_EQ(m_pGraph->RemoveClock(), S_OK);
        }
        ASSERT_EQ(m_pGraph->OutputPin()->QueryInterface(IID_IMediaSeeking, m_pPinSeeking.AsVoid()),
                  S_OK);
    }
    void TearDown() override {
        m_pPinSeeking.Reset();
        m_graph.reset(); // releases the filter before the engine is checked
        if (m_pEngine) {
            EXPECT_EQ(m_pEngine->LiveReaders(), 0);
            EXPECT_EQ(ReleaseHeld(m_pEngine), 0u);
        }
    }

    IMediaSeeking* Graph() { return m_pGraph->Seeking(); }

    // Polls the graph's events in short waits (a long GetEvent wait on this
    // thread holds up Wine's deferred run after a seek) until EC_COMPLETE or
    // another completion code.
    long WaitForCompletion(DWORD dwTimeoutMs) {
        for (DWORD waited = 0; waited < dwTimeoutMs;) {
            long ev = 0;
            LONG_PTR p1 = 0, p2 = 0;
            if (m_pGraph->Events()->GetEvent(&ev, &p1, &p2, 20) == S_OK) {
                m_pGraph->Events()->FreeEventParams(ev, p1, p2);
                if (ev == EC_COMPLETE || ev == EC_ERRORABORT || ev == EC_USERABORT) {
                    return ev;
                }
            } else {
                waited += 20;
            }
        }
        return 0;
    }

    // Waits until the grabber has seen at least n samples.
    bool WaitForSamples(size_t n, DWORD dwTimeoutMs) {
        for (DWORD waited = 0; waited < dwTimeoutMs; waited += 1) {
            if (m_pGraph->SampleCount() >= n) {
                return true;
            }
            Sleep(1);
        }
        return false;
    }

    CComRef<CTestEngine> m_pEngine;
    std::optional<CWineGraph> m_graph;
    CWineGraph* m_pGraph = nullptr;
    CComRef<IMediaSeeking> m_pPinSeeking;
};

// The samples of the last run: from the last one stamped 0 and marked a
// discontinuity (a run's first) to the end.
std::vector<GrabbedSample> LastRun(const std::vector<GrabbedSample>& all) {
    size_t first = all.size();
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].hrTime == S_OK && all[i].start == 0 && all[i].discontinuity) {
            first = i;
        }
    }
    return std::vector<GrabbedSample>(all.begin() + first, all.end());
}

// A run carries the pattern from byte cbFirst to cbEnd without a gap, and
// its pieces are stamped from 0 without a gap.
void ExpectRun(const std::vector<GrabbedSample>& run, LONGLONG cbFirst, LONGLONG cbEnd) {
    ASSERT_FALSE(run.empty());
    LONGLONG cb = cbFirst;
    for (const GrabbedSample& s : run) {
        SCOPED_TRACE(testing::Message() << "sample at byte " << cb);
        ASSERT_EQ(s.hrTime, S_OK);
        EXPECT_EQ(s.start, (cb - cbFirst) / 4 * kUnitsPerSecond / 48000);
        ASSERT_EQ(FirstPatternMismatch(s.bytes.data(), s.bytes.size(), uint64_t(cb)),
                  s.bytes.size());
        cb += LONGLONG(s.bytes.size());
    }
    EXPECT_EQ(cb, cbEnd);
}

TEST_F(WineSeeking, GraphAnswersWithThePinsValues) {
    CWatchdog watchdog(60);
    Make(48000 * 10);
    DWORD caps = 0;
    EXPECT_EQ(Graph()->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, 0x37u);
    LONGLONG t = -1;
    EXPECT_EQ(Graph()->GetDuration(&t), S_OK);
    EXPECT_EQ(t, 10 * kUnitsPerSecond);
    t = -1;
    EXPECT_EQ(Graph()->GetStopPosition(&t), S_OK);
    EXPECT_EQ(t, 10 * kUnitsPerSecond);

    LONGLONG start = 2 * kUnitsPerSecond, stop = 3 * kUnitsPerSecond;
    EXPECT_EQ(Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
              S_OK);
    LONGLONG pinStart = -1, pinStop = -1;
    EXPECT_EQ(m_pPinSeeking->GetPositions(&pinStart, &pinStop), S_OK);
    EXPECT_EQ(pinStart, 2 * kUnitsPerSecond);
    EXPECT_EQ(pinStop, 3 * kUnitsPerSecond);
    t = -1;
    EXPECT_EQ(Graph()->GetStopPosition(&t), S_OK);
    EXPECT_EQ(t, 3 * kUnitsPerSecond);

    // Played at full speed, the run covers exactly 2 s to 3 s.
    ASSERT_EQ(m_pGraph->RemoveClock(), S_OK);
    EXPECT_EQ(m_pGraph->RunToCompletion(10000), EC_COMPLETE);
    std::vector<GrabbedSample> all = m_pGraph->Samples();
    EXPECT_EQ(LastRun(all).size(), all.size());
    ExpectRun(all, 2 * kBytesPerSecond, 3 * kBytesPerSecond);
}

// Running in real time, a seek to 9 s of a 10 s source: the graph reports
// the new position, and the run after it carries exactly 9 s to 10 s.
TEST_F(WineSeeking, SeekWhileRunning) {
    CWatchdog watchdog(60);
    Make(48000 * 10);
    ASSERT_TRUE(SUCCEEDED(m_pGraph->Control()->Run()));
    ASSERT_TRUE(WaitForSamples(2, 10000));

    LONGLONG start = 9 * kUnitsPerSecond;
    ASSERT_EQ(Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    LONGLONG current = -1;
    EXPECT_EQ(Graph()->GetCurrentPosition(&current), S_OK);
    EXPECT_GE(current, 9 * kUnitsPerSecond);
    EXPECT_LT(current, 10 * kUnitsPerSecond);

    EXPECT_EQ(WaitForCompletion(10000), EC_COMPLETE);
    ExpectRun(LastRun(m_pGraph->Samples()), 9 * kBytesPerSecond, 10 * kBytesPerSecond);
    EXPECT_EQ(m_pGraph->Control()->Stop(), S_OK);
}

// Paused with the first sample held by the renderer, a seek flushes it; the
// graph then runs from the new position.
TEST_F(WineSeeking, SeekWhilePaused) {
    CWatchdog watchdog(60);
    Make(48000 * 10);
    ASSERT_TRUE(SUCCEEDED(m_pGraph->Control()->Pause()));
    OAFilterState state = State_Stopped;
    ASSERT_EQ(m_pGraph->Control()->GetState(5000, &state), S_OK);
    ASSERT_EQ(state, State_Paused);

    LONGLONG start = 8 * kUnitsPerSecond + kUnitsPerSecond / 2;
    ASSERT_EQ(Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    LONGLONG current = -1;
    EXPECT_EQ(Graph()->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, start);
    ASSERT_EQ(m_pGraph->Control()->GetState(5000, &state), S_OK);
    EXPECT_EQ(state, State_Paused);

    ASSERT_TRUE(SUCCEEDED(m_pGraph->Control()->Run()));
    EXPECT_EQ(WaitForCompletion(10000), EC_COMPLETE);
    ExpectRun(LastRun(m_pGraph->Samples()), 8 * kBytesPerSecond + kBytesPerSecond / 2,
              10 * kBytesPerSecond);
    EXPECT_EQ(m_pGraph->Control()->Stop(), S_OK);
}

// A stop position set while running ends the new run at exactly that frame
// (72,048 frames, a whole number of 100 ns units). Wine's graph refuses a
// SetPositions that positions only the stop (E_INVALIDARG, although the
// renderer and our pin take it), so the start is given too.
TEST_F(WineSeeking, StopPositionWhileRunning) {
    CWatchdog watchdog(60);
    Make(48000 * 10);
    ASSERT_TRUE(SUCCEEDED(m_pGraph->Control()->Run()));
    ASSERT_TRUE(WaitForSamples(2, 10000));

    LONGLONG start = kUnitsPerSecond;
    LONGLONG stop = 72048LL * kUnitsPerSecond / 48000;
    ASSERT_EQ(Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                    AM_SEEKING_AbsolutePositioning),
              S_OK);
    LONGLONG t = -1;
    EXPECT_EQ(Graph()->GetStopPosition(&t), S_OK);
    EXPECT_EQ(t, stop);
    EXPECT_EQ(WaitForCompletion(10000), EC_COMPLETE);
    ExpectRun(LastRun(m_pGraph->Samples()), kBytesPerSecond, 72048 * 4);
    EXPECT_EQ(m_pGraph->Control()->Stop(), S_OK);
}

// PlayFromPosition 0 plays the tracks' whole extent from its beginning
// whatever the seek start, and its stop counts from that beginning too: a
// 1 s source with the start at 0.5 s plays all of its second under the
// stop the connection left, and the first quarter second under a stop of
// 0.25 s. Set while stopped, the positions reach the pin through Wine's
// graph before it runs.
TEST_F(WineSeeking, PlayFromPositionZeroPlaysTheWholeRange) {
    CWatchdog watchdog(60);
    const struct {
        const char* what;
        LONGLONG stop; // 0: the one the connection left
        LONGLONG cbExpected;
    } cases[] = {
        {"the stop the connection left", 0, kBytesPerSecond},
        {"a stop at 0.25 s of the range", kUnitsPerSecond / 4, kBytesPerSecond / 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make(48000, false);
        m_pGraph->Reader()->SetPlayFromPosition(0);
        LONGLONG start = kUnitsPerSecond / 2;
        LONGLONG stop = c.stop;
        ASSERT_EQ(Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning,
                                        c.stop != 0 ? &stop : nullptr,
                                        c.stop != 0 ? AM_SEEKING_AbsolutePositioning : 0),
                  S_OK);
        EXPECT_EQ(m_pGraph->RunToCompletion(20000), EC_COMPLETE);
        const std::vector<BYTE> bytes = m_pGraph->Bytes();
        EXPECT_EQ(LONGLONG(bytes.size()), c.cbExpected);
        EXPECT_EQ(FirstPatternMismatch(bytes.data(), bytes.size(), 0), bytes.size());
        TearDown();
        m_pPinSeeking = nullptr;
        m_pEngine = nullptr;
    }
}

// 200 seeks in a row while running in real time: each one is followed by a
// new run that begins with the audio at its position, and the last plays to
// the end. Positions are whole 20 ms steps (960 frames, 200,000 units).
TEST_F(WineSeeking, TwoHundredSeeksWhileRunning) {
    CWatchdog watchdog(110);
    Make(48000 * 60);
    ASSERT_TRUE(SUCCEEDED(m_pGraph->Control()->Run()));
    ASSERT_TRUE(WaitForSamples(1, 10000));

    for (int i = 0; i < 200; ++i) {
        const LONGLONG step = (i * 37) % 2400;
        SCOPED_TRACE(testing::Message() << "seek " << i << " to step " << step);
        m_pGraph->ClearSamples();
        LONGLONG start = step * 200000;
        ASSERT_EQ(Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
        // The old run may still have delivered a sample before the flush;
        // the new run's first is the one stamped 0.
        bool bFound = false;
        for (DWORD waited = 0; !bFound && waited < 10000; waited += 1) {
            for (const GrabbedSample& s : m_pGraph->Samples()) {
                if (s.hrTime == S_OK && s.start == 0 && s.discontinuity) {
                    EXPECT_EQ(FirstPatternMismatch(s.bytes.data(), s.bytes.size(),
                                                   uint64_t(step * 960 * 4)),
                              s.bytes.size());
                    bFound = true;
                    break;
                }
            }
            if (!bFound) {
                Sleep(1);
            }
        }
        ASSERT_TRUE(bFound) << "no run after the seek";
    }

    LONGLONG start = 59 * kUnitsPerSecond + kUnitsPerSecond / 2;
    ASSERT_EQ(Graph()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    EXPECT_EQ(WaitForCompletion(10000), EC_COMPLETE);
    ExpectRun(LastRun(m_pGraph->Samples()), 59 * kBytesPerSecond + kBytesPerSecond / 2,
              60 * kBytesPerSecond);
    EXPECT_EQ(m_pGraph->Control()->Stop(), S_OK);
}

// The pin refuses 1.0 and slower rates. That must not break the graph's own
// rate handling: a graph-level SetRate(1.0) does not fail, in any state, and
// a rate set on the pin survives the graph's Run, whose samples are then
// stamped at half time. Through the renderer's own IMediaSeeking the refusal
// is visible. Samples of 62 ms go out whole, so every stamp is the fill's.
TEST_F(WineSeeking, RefusingSlowRatesKeepsTheGraphWorking) {
    CWatchdog watchdog(60);
    Make(48000 * 2, false, 62);
    EXPECT_TRUE(SUCCEEDED(Graph()->SetRate(1.0)));

    CComRef<IBaseFilter> pRenderer;
    ASSERT_EQ(m_pGraph->Graph()->FindFilterByName(L"Null Renderer", &pRenderer), S_OK);
    CComRef<IMediaSeeking> pRendererSeeking;
    ASSERT_EQ(pRenderer.As(IID_IMediaSeeking, &pRendererSeeking), S_OK);
    pRenderer.Reset();
    EXPECT_EQ(pRendererSeeking->SetRate(1.0), E_INVALIDARG);
    EXPECT_EQ(pRendererSeeking->SetRate(2.0), S_OK);
    pRendererSeeking.Reset();

    EXPECT_EQ(m_pGraph->RunToCompletion(10000), EC_COMPLETE);
    double rate = 0;
    EXPECT_EQ(m_pPinSeeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0);
    EXPECT_TRUE(SUCCEEDED(Graph()->SetRate(1.0)));
    std::vector<GrabbedSample> all = m_pGraph->Samples();
    ASSERT_GE(all.size(), 3u);
    // 62 ms is 2976 frames, 620,000 units: stamped in halves.
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        EXPECT_EQ(all[i].start, REFERENCE_TIME(i) * 310000);
        EXPECT_EQ(all[i].stop, REFERENCE_TIME(i) * 310000 + 310000);
    }
    EXPECT_EQ(m_pGraph->Bytes().size(), size_t(48000 * 2 * 4));
}

} // namespace
