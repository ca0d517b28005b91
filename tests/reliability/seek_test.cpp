// Seeks against the position-coded engine: random start positions while
// running and while paused, some issued back to back before the previous
// run has finished, and a table of stop positions. Every byte delivered
// tells which frame of the source it is, so a lost, duplicated or misplaced
// frame shows at once.
//
// Expected amounts follow the stream's rules: a start t begins at frame
// floor(t * rate / 10^7); a stop before the end of the source cuts after
// the whole frames from the start position t, floor((stop - t) * rate /
// 10^7), and a stop at or past the end cuts nothing. The sources here have
// sample durations of whole 100 ns units (48 and 8 kHz, eighth-second
// buffers), so positions do not drift and that count is exact.
#include "reliability/protocol_rig.h"
#include "support/param_name.h"

#include <random>
#include <string>

namespace {

using namespace reliability;

struct Format {
    const char* name;
    int nRate;
    int nChannels;
    int nBits;
    LONGLONG llFrames;
};

void PrintTo(const Format& f, std::ostream* os) {
    *os << f.name;
}

const Format kFormats[] = {
    {"pcm16_stereo_48k", 48000, 2, 16, 24000},
    {"pcm8_mono_8k", 8000, 1, 8, 8000},
};

// FNV-1a over bytes, and over the engine's pattern for a range of offsets.
class CChecksum {
public:
    void Add(const BYTE* p, size_t cb) {
        for (size_t i = 0; i < cb; ++i) {
            m_h = (m_h ^ p[i]) * 1099511628211ull;
        }
    }
    void AddPattern(uint64_t offset, uint64_t cb) {
        for (uint64_t i = 0; i < cb; ++i) {
            m_h = (m_h ^ PatternByte(offset + i)) * 1099511628211ull;
        }
    }
    uint64_t Value() const { return m_h; }

private:
    uint64_t m_h = 14695981039346656037ull;
};

LONGLONG FrameAt(REFERENCE_TIME t, int nRate) {
    return LONGLONG(t * nRate / kUnitsPerSecond);
}

class Seek : public CPlaySession {
protected:
    // One run as the sink saw it: the events after an EndFlush (or from the
    // start) up to the next BeginFlush or the end.
    struct RunCheck {
        LONGLONG cFrames = 0;
        size_t cEnds = 0;
    };

    // Checks that a run's samples are the source's frames from llFirst on,
    // without a gap or a repeat, stamped from 0 without a gap, the first a
    // discontinuity and a sync point; adds the payload to the checksum.
    RunCheck CheckRun(const std::vector<SinkEvent>& events, size_t begin, size_t end,
                      LONGLONG llFirst, WORD nBlockAlign, CChecksum* pChecksum) {
        RunCheck run;
        uint64_t offset = uint64_t(llFirst) * nBlockAlign;
        REFERENCE_TIME tNext = 0;
        bool bFirst = true;
        for (size_t i = begin; i < end; ++i) {
            const SinkEvent& e = events[i];
            if (e.call == SinkCall::EndOfStream) {
                run.cEnds++;
                continue;
            }
            if (e.call != SinkCall::Receive) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "sample at stream offset " << offset);
            EXPECT_EQ(e.hrTime, S_OK);
            EXPECT_EQ(e.tStart, tNext) << "stamps run on without a gap, from 0";
            EXPECT_EQ(e.bDiscontinuity, bFirst);
            if (bFirst) {
                EXPECT_TRUE(e.bSyncPoint);
            }
            EXPECT_EQ(e.bytes.size() % nBlockAlign, 0u);
            const size_t cbGood = FirstPatternMismatch(e.bytes.data(), e.bytes.size(), offset);
            if (cbGood != e.bytes.size()) {
                ADD_FAILURE() << "pattern breaks at byte " << cbGood << " of " << e.bytes.size()
                              << "; found offset "
                              << (e.bytes.size() >= 7
                                      ? PatternOffsetAt(e.bytes.data(), e.bytes.size())
                                      : 0);
                return run;
            }
            if (pChecksum != nullptr) {
                pChecksum->Add(e.bytes.data(), e.bytes.size());
            }
            offset += e.bytes.size();
            run.cFrames += LONGLONG(e.bytes.size() / nBlockAlign);
            tNext = e.tStop;
            bFirst = false;
        }
        return run;
    }

    static size_t Count(const std::vector<SinkEvent>& events, SinkCall call) {
        size_t n = 0;
        for (const SinkEvent& e : events) {
            n += e.call == call ? 1 : 0;
        }
        return n;
    }

    // Which target a run cut short by a back-to-back seek starts at: of the
    // candidates (its own first, then the later ones of its burst), the
    // index of the one whose frames its first sample carries. A run without
    // samples counts as starting at its own target; a sample matching none
    // is a failure.
    static size_t ShortRunStart(const std::vector<SinkEvent>& events, size_t begin, size_t end,
                                const REFERENCE_TIME* pTargets, size_t cTargets, int nRate,
                                WORD nBlockAlign) {
        for (size_t i = begin; i < end; ++i) {
            const SinkEvent& e = events[i];
            if (e.call != SinkCall::Receive) {
                continue;
            }
            for (size_t k = 0; k < cTargets; ++k) {
                const LONGLONG llFirst = FrameAt(pTargets[k], nRate);
                const uint64_t offset = uint64_t(llFirst) * nBlockAlign;
                if (FirstPatternMismatch(e.bytes.data(), e.bytes.size(), offset) ==
                    e.bytes.size()) {
                    return k;
                }
            }
            ADD_FAILURE() << "a short run starts at neither its own target nor a later one "
                             "of its burst; found offset "
                          << (e.bytes.size() >= 7 ? PatternOffsetAt(e.bytes.data(), e.bytes.size())
                                                  : 0);
            return 0;
        }
        return 0;
    }

    // Waits until the run after the last of cFlushes EndFlushes has ended.
    std::vector<SinkEvent> WaitForRunEnd(size_t cFlushes) {
        std::vector<SinkEvent> events;
        for (DWORD waited = 0; waited <= kWaitMs; waited += 1) {
            events = m_pSink->Events();
            if (Count(events, SinkCall::EndFlush) >= cFlushes && !events.empty() &&
                events.back().call == SinkCall::EndOfStream) {
                return events;
            }
            Sleep(1);
        }
        ADD_FAILURE() << "the run after a seek did not end";
        return events;
    }
};

class RandomSeeks : public Seek, public ::testing::WithParamInterface<std::tuple<Format, bool>> {};

// Random targets over the whole source (0, the last frame and mid-frame
// times included), a quarter of them issued twice in a row without waiting.
// After each seek that is waited for: one flush pair per seek issued, and
// the run after the last flush holds exactly the frames from the target to
// the end of the source, once each. A run cut short by a back-to-back seek
// is a gapless prefix from its own target or from a later target of the
// same burst, and from nowhere else.
TEST_P(RandomSeeks, EveryRunStartsAtItsTarget) {
    const Format& f = std::get<0>(GetParam());
    const bool bRunning = std::get<1>(GetParam());
    CWatchdog watchdog("random seeks", 100);
    Make(Source(f.nRate, f.nChannels, f.nBits, f.llFrames));
    const WORD nBlockAlign = WORD(f.nChannels * f.nBits / 8);
    LONGLONG llDuration = 0;
    ASSERT_EQ(m_pSeeking->GetDuration(&llDuration), S_OK);
    if (bRunning) {
        Run();
    } else {
        Pause();
    }
    ASSERT_TRUE(m_pSink->WaitFor(SinkCall::EndOfStream, 1, kWaitMs));
    m_pSink->ClearEvents();

    std::mt19937_64 random(bRunning ? 11 : 12);
    const int cSeeks = RunCount(1000);
    CChecksum delivered;
    CChecksum expected;
    LONGLONG cFramesChecked = 0;
    LONGLONG cFramesWrong = 0;
    int cBackToBack = 0;
    int cFromLaterTarget = 0; // short runs that began at the next seek's target
    for (int i = 0; i < cSeeks && !HasFailure(); ++i) {
        REFERENCE_TIME targets[2];
        size_t cTargets = random() % 4 == 0 ? 2 : 1;
        for (size_t k = 0; k < cTargets; ++k) {
            switch (random() % 8) {
            case 0:
                targets[k] = 0;
                break;
            case 1: // the last frame's start, rounded up to a whole unit
                targets[k] = ((f.llFrames - 1) * kUnitsPerSecond + f.nRate - 1) / f.nRate;
                break;
            default:
                targets[k] = REFERENCE_TIME(random() % uint64_t(llDuration));
                break;
            }
        }
        cBackToBack += cTargets == 2 ? 1 : 0;
        for (size_t k = 0; k < cTargets; ++k) {
            ASSERT_EQ(SeekTo(targets[k]), S_OK);
        }
        const std::vector<SinkEvent> events = WaitForRunEnd(cTargets);
        EXPECT_EQ(Count(events, SinkCall::BeginFlush), cTargets);
        EXPECT_EQ(Count(events, SinkCall::EndFlush), cTargets);

        // The runs: after each EndFlush, up to the next BeginFlush.
        size_t begin = 0;
        for (size_t k = 0; k < cTargets; ++k) {
            while (begin < events.size() && events[begin].call != SinkCall::EndFlush) {
                ++begin;
            }
            ++begin;
            size_t end = begin;
            while (end < events.size() && events[end].call != SinkCall::BeginFlush) {
                ++end;
            }
            // The stop is the duration: the run goes to the end of the source.
            const bool bLast = k + 1 == cTargets;
            SCOPED_TRACE(testing::Message() << "seek " << i << " to " << targets[k]);
            if (bLast) {
                const LONGLONG llFirst = FrameAt(targets[k], f.nRate);
                const LONGLONG llExpected = f.llFrames - llFirst;
                const RunCheck run = CheckRun(events, begin, end, llFirst, nBlockAlign, &delivered);
                expected.AddPattern(uint64_t(llFirst) * nBlockAlign,
                                    uint64_t(llExpected) * nBlockAlign);
                EXPECT_EQ(run.cFrames, llExpected);
                EXPECT_EQ(run.cEnds, 1u);
                cFramesChecked += llExpected;
                cFramesWrong += std::abs(run.cFrames - llExpected);
            } else {
                // A run cut short by the next seek of the burst starts where
                // the start of play found the newest stored start: its own
                // target, or a later one of the burst that was stored
                // before it began.
                const size_t kStart = k + ShortRunStart(events, begin, end, targets + k,
                                                        cTargets - k, f.nRate, nBlockAlign);
                cFromLaterTarget += kStart != k ? 1 : 0;
                const LONGLONG llFirst = FrameAt(targets[kStart], f.nRate);
                const RunCheck run = CheckRun(events, begin, end, llFirst, nBlockAlign, nullptr);
                EXPECT_LE(run.cFrames, f.llFrames - llFirst);
                EXPECT_LE(run.cEnds, 1u);
            }
            begin = end;
        }
        ExpectProtocol(events);
        m_pSink->ClearEvents();
    }
    Stop();
    const std::string prefix = std::string("seek.") + f.name + (bRunning ? ".running" : ".paused");
    Figure((prefix + ".seeks").c_str(), cSeeks);
    Figure((prefix + ".back_to_back").c_str(), cBackToBack);
    Figure((prefix + ".short_runs_from_a_later_target").c_str(), cFromLaterTarget);
    Figure((prefix + ".frames_checked").c_str(), double(cFramesChecked));
    Figure((prefix + ".frames_lost_or_duplicated").c_str(), double(cFramesWrong));
    Figure((prefix + ".checksum_equal").c_str(), delivered.Value() == expected.Value() ? 1 : 0);
    Figure((prefix + ".protocol_violations").c_str(), double(CProtocolTally::Get().cViolations));
    EXPECT_EQ(delivered.Value(), expected.Value());
}

INSTANTIATE_TEST_SUITE_P(Seeks, RandomSeeks,
                         ::testing::Combine(::testing::ValuesIn(kFormats), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Format, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_running" : "_paused");
                         });

// Stop positions on a one-second 48 kHz stereo source (frame = 208.33
// units; the duration is exactly 10^7), each set with a start while stopped
// or while running (the restart then flushes once for the stop and once for
// the start). The run after the last flush holds exactly the frames given
// and ends with exactly one end of stream.
struct StopCase {
    const char* what;
    REFERENCE_TIME rtStart;
    const REFERENCE_TIME* prtStop; // null: no stop given
    LONGLONG llFirst;
    LONGLONG cFrames;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.what;
}

const REFERENCE_TIME kHalf = 5000000;
const REFERENCE_TIME kQuarter = 2500000;
const REFERENCE_TIME kStops[] = {
    kHalf,               // 0: frame-aligned (frame 24000)
    kHalf + 100,         // 1: inside frame 24000
    kHalf + 209,         // 2: just past the end of frame 24000
    0,                   // 3: no stop bound
    kQuarter - 1000000,  // 4: before the start
    2 * kUnitsPerSecond, // 5: past the end
    kQuarter,            // 6: at the start
    kUnitsPerSecond,     // 7: the duration
};

const StopCase kStopCases[] = {
    {"frame-aligned", kQuarter, &kStops[0], 12000, 12000},
    {"mid-frame", kQuarter, &kStops[1], 12000, 12000},
    {"just past a frame", kQuarter, &kStops[2], 12000, 12001},
    {"zero: no bound", kQuarter, &kStops[3], 12000, 36000},
    {"before the start", kQuarter, &kStops[4], 12000, 0},
    {"at the start", kQuarter, &kStops[6], 12000, 0},
    {"past the end", kQuarter, &kStops[5], 12000, 36000},
    {"the duration", kQuarter, &kStops[7], 12000, 36000},
    {"none given", kQuarter, nullptr, 12000, 36000},
    {"from 0, frame-aligned", 0, &kStops[0], 0, 24000},
    // The start lies 100 units into frame 12000, which it plays from; the
    // cut counts whole frames from there to the stop's frame, 24000.
    {"mid-frame start, frame-aligned stop", kQuarter + 100, &kStops[0], 12000, 12000},
    {"start past the end", 2 * kUnitsPerSecond, nullptr, 96000, 0},
};

class StopPositions : public Seek,
                      public ::testing::WithParamInterface<std::tuple<StopCase, bool>> {};

TEST_P(StopPositions, DeliverExactlyTheFramesUpToTheStop) {
    const StopCase& c = std::get<0>(GetParam());
    const bool bWhileRunning = std::get<1>(GetParam());
    CWatchdog watchdog("stop positions", 60);
    Make(Source(48000, 2, 16, 48000));
    REFERENCE_TIME rtStart = c.rtStart;
    REFERENCE_TIME rtStop = c.prtStop != nullptr ? *c.prtStop : 0;
    const DWORD dwStopFlags =
        c.prtStop != nullptr ? AM_SEEKING_AbsolutePositioning : AM_SEEKING_NoPositioning;
    size_t cFlushes = 0;
    if (bWhileRunning) {
        Run();
        ASSERT_TRUE(m_pSink->WaitFor(SinkCall::Receive, 1, kWaitMs));
        cFlushes = c.prtStop != nullptr ? 2 : 1;
    }
    ASSERT_EQ(m_pSeeking->SetPositions(&rtStart, AM_SEEKING_AbsolutePositioning,
                                       c.prtStop != nullptr ? &rtStop : nullptr, dwStopFlags),
              S_OK);
    if (!bWhileRunning) {
        Run();
    }
    const std::vector<SinkEvent> events = WaitForRunEnd(cFlushes);
    EXPECT_EQ(Count(events, SinkCall::BeginFlush), cFlushes);
    size_t begin = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].call == SinkCall::EndFlush) {
            begin = i + 1;
        }
    }
    const RunCheck run = CheckRun(events, begin, events.size(), c.llFirst, 4, nullptr);
    EXPECT_EQ(run.cFrames, c.cFrames);
    EXPECT_EQ(run.cEnds, 1u);
    Stop();
}

INSTANTIATE_TEST_SUITE_P(Stops, StopPositions,
                         ::testing::Combine(::testing::ValuesIn(kStopCases), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<StopCase, bool>>& info) {
                             return TestNameOf(std::get<0>(info.param).what) +
                                    (std::get<1>(info.param) ? "_while_running" : "_while_stopped");
                         });

} // namespace
