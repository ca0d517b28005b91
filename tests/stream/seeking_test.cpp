// Seeking and rate on the output pin: the IMediaSeeking table, the rate
// rules, the restart of a running stream at a new start, stop or rate, what
// a stopped stream does instead, and the DSS hold mark.
#include "support/filter_rig.h"
#include "support/units.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace {

using Probe = CKvTracksStreamProbe;

const DWORD kWaitMs = 10000;
// The test engine's default source: 16-bit stereo at 48 kHz.
const LONGLONG kBytesPerSecond = 48000 * 4;

REFERENCE_TIME BytesToTime(LONGLONG cb) {
    return cb / 4 * kUnitsPerSecond / 48000;
}

// A filter on the test engine, set up as a media type query leaves it, with
// the pin's IMediaSeeking; optionally connected to the recording sink.
class Seeking : public FilterRigTest {
protected:
    // A 10-second source unless `change` says otherwise.
    void Make(const std::function<void(TestEngineConfig&)>& change = nullptr) {
        ASSERT_NE(CFilterRig::Make([&](TestEngineConfig& config) {
                      config.lengthFrames = 48000 * 10;
                      if (change) {
                          change(config);
                      }
                  }),
                  nullptr);
        m_pSeeking = MediaSeeking();
        ASSERT_NE(m_pSeeking, nullptr);
    }
    void Finish() override {
        m_pSeeking = nullptr;
        CFilterRig::Finish();
    }

    void Connect() {
        ASSERT_EQ(CFilterRig::Connect(), S_OK);
        m_pSink->ClearEvents();
    }
    // As a graph does: downstream first.
    void RunBoth() { ASSERT_EQ(Run(), S_OK); }

    // Waits until the sink has seen an end of stream after its last end of
    // flush, and returns what came after that end of flush.
    std::vector<SinkEvent> WaitForRunAfterFlush() {
        std::vector<SinkEvent> run;
        for (DWORD waited = 0; waited < kWaitMs; waited += 5) {
            std::vector<SinkEvent> events = m_pSink->Events();
            size_t first = 0;
            for (size_t i = 0; i < events.size(); ++i) {
                if (events[i].call == SinkCall::EndFlush) {
                    first = i + 1;
                }
            }
            if (first > 0 && !events.empty() && events.back().call == SinkCall::EndOfStream) {
                run.assign(events.begin() + first, events.end());
                return run;
            }
            Sleep(5);
        }
        ADD_FAILURE() << "no end of stream after a flush";
        return run;
    }

    IMediaSeeking* m_pSeeking = nullptr; // the rig's, not counted
};

// The samples of one run carry the engine's pattern from byte cbFirst on,
// without a gap, to cbEnd, stamped from 0 (each stamp divided by dRate), and
// the run ends with end of stream.
void ExpectRun(const std::vector<SinkEvent>& run, LONGLONG cbFirst, LONGLONG cbEnd,
               double dRate = 1.0) {
    ASSERT_FALSE(run.empty());
    EXPECT_EQ(run.back().call, SinkCall::EndOfStream);
    LONGLONG cb = cbFirst;
    bool bFirst = true;
    for (const SinkEvent& e : run) {
        if (e.call == SinkCall::EndOfStream) {
            continue;
        }
        ASSERT_EQ(e.call, SinkCall::Receive) << "only samples within a run";
        SCOPED_TRACE(testing::Message() << "sample at byte " << cb);
        ASSERT_EQ(e.hrTime, S_OK);
        EXPECT_EQ(e.tStart, REFERENCE_TIME(BytesToTime(cb - cbFirst) / dRate));
        EXPECT_EQ(e.bDiscontinuity, bFirst);
        ASSERT_EQ(FirstPatternMismatch(e.bytes.data(), e.bytes.size(), uint64_t(cb)),
                  e.bytes.size());
        cb += LONGLONG(e.bytes.size());
        bFirst = false;
    }
    EXPECT_EQ(cb, cbEnd);
}

// The pin's IMediaSeeking as the graph sees it, on a 10-second source.
TEST_F(Seeking, CapabilitiesFormatsAndGetters) {
    Make();
    DWORD caps = 0;
    EXPECT_EQ(m_pSeeking->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, 0x37u);
    const struct {
        DWORD asked;
        HRESULT hr;
    } capCases[] = {
        {0x37, S_OK},
        {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_OK},
        {0, S_OK},
        {AM_SEEKING_CanGetCurrentPos, S_FALSE},
        {0x37 | AM_SEEKING_CanPlayBackwards, S_FALSE},
    };
    for (const auto& c : capCases) {
        DWORD asked = c.asked;
        EXPECT_EQ(m_pSeeking->CheckCapabilities(&asked), c.hr) << std::hex << c.asked;
    }

    const struct {
        const GUID* format;
        HRESULT hrSupported;
        HRESULT hrSet;
    } formatCases[] = {
        {&TIME_FORMAT_MEDIA_TIME, S_OK, S_OK},        {&TIME_FORMAT_FRAME, S_FALSE, E_INVALIDARG},
        {&TIME_FORMAT_SAMPLE, S_FALSE, E_INVALIDARG}, {&TIME_FORMAT_BYTE, S_FALSE, E_INVALIDARG},
        {&TIME_FORMAT_NONE, S_FALSE, E_INVALIDARG},
    };
    for (const auto& c : formatCases) {
        EXPECT_EQ(m_pSeeking->IsFormatSupported(c.format), c.hrSupported);
        EXPECT_EQ(m_pSeeking->IsUsingTimeFormat(c.format), c.hrSupported);
        EXPECT_EQ(m_pSeeking->SetTimeFormat(c.format), c.hrSet);
    }
    GUID format = TIME_FORMAT_FRAME;
    EXPECT_EQ(m_pSeeking->QueryPreferredFormat(&format), S_OK);
    EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));
    format = TIME_FORMAT_FRAME;
    EXPECT_EQ(m_pSeeking->GetTimeFormat(&format), S_OK);
    EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));

    const struct {
        const GUID* target;
        const GUID* source;
        HRESULT hr;
    } convertCases[] = {
        {nullptr, nullptr, S_OK},
        {&TIME_FORMAT_MEDIA_TIME, nullptr, S_OK},
        {nullptr, &TIME_FORMAT_MEDIA_TIME, S_OK},
        {&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_MEDIA_TIME, S_OK},
        {&TIME_FORMAT_SAMPLE, &TIME_FORMAT_MEDIA_TIME, E_INVALIDARG},
        {&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_BYTE, E_INVALIDARG},
        {nullptr, &TIME_FORMAT_FRAME, E_INVALIDARG},
    };
    for (const auto& c : convertCases) {
        LONGLONG target = -7;
        EXPECT_EQ(m_pSeeking->ConvertTimeFormat(&target, c.target, 1234567, c.source), c.hr);
        EXPECT_EQ(target, c.hr == S_OK ? 1234567 : -7);
    }

    // Duration, stop and available range come from the setup; the current
    // position is the stream's, 0 before any play; the preroll is 0.
    LONGLONG t = -1;
    EXPECT_EQ(m_pSeeking->GetDuration(&t), S_OK);
    EXPECT_EQ(t, 10 * kUnitsPerSecond);
    EXPECT_EQ(m_pSeeking->GetStopPosition(&t), S_OK);
    EXPECT_EQ(t, 10 * kUnitsPerSecond);
    EXPECT_EQ(m_pSeeking->GetCurrentPosition(&t), S_OK);
    EXPECT_EQ(t, 0);
    Probe::SetPosition(Stream(), 3 * kUnitsPerSecond);
    EXPECT_EQ(m_pSeeking->GetCurrentPosition(&t), S_OK);
    EXPECT_EQ(t, 3 * kUnitsPerSecond);
    t = -1;
    EXPECT_EQ(m_pSeeking->GetPreroll(&t), S_OK);
    EXPECT_EQ(t, 0);
    double rate = 0;
    EXPECT_EQ(m_pSeeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.0);

    // Either pointer of GetPositions and GetAvailable may be missing.
    LONGLONG a = -1, b = -1;
    EXPECT_EQ(m_pSeeking->GetPositions(&a, &b), S_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 10 * kUnitsPerSecond);
    b = -1;
    EXPECT_EQ(m_pSeeking->GetPositions(nullptr, &b), S_OK);
    EXPECT_EQ(b, 10 * kUnitsPerSecond);
    a = -1;
    EXPECT_EQ(m_pSeeking->GetPositions(&a, nullptr), S_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(m_pSeeking->GetPositions(nullptr, nullptr), S_OK);
    a = b = -1;
    EXPECT_EQ(m_pSeeking->GetAvailable(&a, &b), S_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 10 * kUnitsPerSecond);
    b = -1;
    EXPECT_EQ(m_pSeeking->GetAvailable(nullptr, &b), S_OK);
    EXPECT_EQ(b, 10 * kUnitsPerSecond);
    a = -1;
    EXPECT_EQ(m_pSeeking->GetAvailable(&a, nullptr), S_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(m_pSeeking->GetAvailable(nullptr, nullptr), S_OK);

    // Every other missing result pointer is E_POINTER.
    EXPECT_EQ(m_pSeeking->GetCapabilities(nullptr), E_POINTER);
    EXPECT_EQ(m_pSeeking->CheckCapabilities(nullptr), E_POINTER);
    EXPECT_EQ(m_pSeeking->QueryPreferredFormat(nullptr), E_POINTER);
    EXPECT_EQ(m_pSeeking->GetTimeFormat(nullptr), E_POINTER);
    EXPECT_EQ(m_pSeeking->GetDuration(nullptr), E_POINTER);
    EXPECT_EQ(m_pSeeking->GetStopPosition(nullptr), E_POINTER);
    EXPECT_EQ(m_pSeeking->GetCurrentPosition(nullptr), E_POINTER);
    EXPECT_EQ(m_pSeeking->ConvertTimeFormat(nullptr, nullptr, 1, nullptr), E_POINTER);
    EXPECT_EQ(m_pSeeking->GetRate(nullptr), E_POINTER);
    EXPECT_EQ(m_pSeeking->GetPreroll(nullptr), E_POINTER);
    EXPECT_TRUE(m_pEngine->Calls().empty());
}

// SetPositions on a stopped stream, from start 3 s and stop 8 s: what is
// stored for each combination of flags, and that a refused call stores
// neither half. Nothing is played and the current position stays.
TEST_F(Seeking, SetPositionsFlagsWhileStopped) {
    const DWORD kAbs = AM_SEEKING_AbsolutePositioning;
    const DWORD kRel = AM_SEEKING_RelativePositioning;
    const DWORD kInc = AM_SEEKING_IncrementalPositioning;
    const DWORD kKey = AM_SEEKING_SeekToKeyFrame;
    const DWORD kRet = AM_SEEKING_ReturnTime;
    const LONGLONG s = kUnitsPerSecond;
    const struct Case {
        const char* what;
        DWORD startFlags;
        bool startPtr;
        LONGLONG start;
        DWORD stopFlags;
        bool stopPtr;
        LONGLONG stop;
        HRESULT hr;
        LONGLONG expectStart;
        LONGLONG expectStop;
    } cases[] = {
        {"nothing asked", 0, false, 0, 0, false, 0, S_OK, 3 * s, 8 * s},
        {"absolute start", kAbs, true, 5 * s, 0, false, 0, S_OK, 5 * s, 8 * s},
        {"absolute start, key frame", kAbs | kKey, true, 5 * s, 0, false, 0, S_OK, 5 * s, 8 * s},
        {"relative start", kRel, true, -s, 0, false, 0, S_OK, 2 * s, 8 * s},
        {"absolute stop", 0, false, 0, kAbs, true, 6 * s, S_OK, 3 * s, 6 * s},
        {"relative stop", 0, false, 0, kRel, true, s, S_OK, 3 * s, 9 * s},
        {"incremental stop from the new start", kAbs, true, 4 * s, kInc, true, 2 * s, S_OK, 4 * s,
         6 * s},
        {"both absolute", kAbs, true, s, kAbs, true, 2 * s, S_OK, s, 2 * s},
        {"incremental start", kInc, true, s, 0, false, 0, E_INVALIDARG, 3 * s, 8 * s},
        {"start flags without positioning", kKey, true, s, 0, false, 0, E_INVALIDARG, 3 * s, 8 * s},
        {"stop flags beyond positioning", kAbs, true, s, kAbs | kRet, true, 2 * s, E_INVALIDARG,
         3 * s, 8 * s},
        {"start pointer missing", kAbs, false, 0, kAbs, true, 2 * s, E_POINTER, 3 * s, 8 * s},
        {"stop pointer missing", kAbs, true, s, kAbs, false, 0, E_POINTER, 3 * s, 8 * s},
    };
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LONGLONG start = 3 * s, stop = 8 * s;
        ASSERT_EQ(m_pSeeking->SetPositions(&start, kAbs, &stop, kAbs), S_OK);
        start = c.start;
        stop = c.stop;
        EXPECT_EQ(m_pSeeking->SetPositions(c.startPtr ? &start : nullptr, c.startFlags,
                                           c.stopPtr ? &stop : nullptr, c.stopFlags),
                  c.hr);
        LONGLONG gotStart = -1, gotStop = -1;
        EXPECT_EQ(m_pSeeking->GetPositions(&gotStart, &gotStop), S_OK);
        EXPECT_EQ(gotStart, c.expectStart);
        EXPECT_EQ(gotStop, c.expectStop);
        LONGLONG current = -1;
        EXPECT_EQ(m_pSeeking->GetCurrentPosition(&current), S_OK);
        EXPECT_EQ(current, 0) << "a stopped stream keeps its position";
    }
    EXPECT_FALSE(Stream()->ThreadExists());
    EXPECT_TRUE(m_pEngine->Calls().empty());
}

// Relative and incremental positions at the edge of the 64-bit range are
// held at the limit instead of wrapping (no signed overflow: the sanitizers
// watch the host build).
TEST_F(Seeking, PositionsAtTheLimitsSaturate) {
    const DWORD kAbs = AM_SEEKING_AbsolutePositioning;
    const DWORD kRel = AM_SEEKING_RelativePositioning;
    const DWORD kInc = AM_SEEKING_IncrementalPositioning;
    const LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
    const LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
    const struct {
        const char* what;
        LONGLONG start0, stop0; // set absolutely first
        DWORD startFlags;
        LONGLONG start;
        DWORD stopFlags;
        LONGLONG stop;
        LONGLONG expectStart, expectStop;
    } cases[] = {
        {"relative start past the top", 1, 2, kRel, kMax, 0, 0, kMax, 2},
        {"relative start past the bottom", -1, 2, kRel, kMin, 0, 0, kMin, 2},
        {"relative stop past the top", 0, kMax - 1, 0, 0, kRel, 2, 0, kMax},
        {"relative stop past the bottom", 0, -2, 0, 0, kRel, kMin, 0, kMin},
        {"incremental stop past the top", 0, 0, kAbs, kMax, kInc, 1, kMax, kMax},
        {"incremental stop past the bottom", 0, 0, kAbs, -5, kInc, kMin, -5, kMin},
        {"relative start and incremental stop", kMax - 1, 0, kRel, 5, kInc, kMax, kMax, kMax},
    };
    Make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LONGLONG start = c.start0, stop = c.stop0;
        ASSERT_EQ(m_pSeeking->SetPositions(&start, kAbs, &stop, kAbs), S_OK);
        start = c.start;
        stop = c.stop;
        EXPECT_EQ(m_pSeeking->SetPositions(&start, c.startFlags, &stop, c.stopFlags), S_OK);
        LONGLONG gotStart = 0, gotStop = 0;
        EXPECT_EQ(m_pSeeking->GetPositions(&gotStart, &gotStop), S_OK);
        EXPECT_EQ(gotStart, c.expectStart);
        EXPECT_EQ(gotStop, c.expectStop);
    }
}

// Only rates above 1.0 are taken; a refused rate leaves the last one. A
// stopped stream only stores it.
TEST_F(Seeking, SetRateTakesOnlyFasterRates) {
    Make();
    const struct {
        double rate;
        HRESULT hr;
    } cases[] = {
        {2.0, S_OK},
        {1.0, E_INVALIDARG},
        {0.5, E_INVALIDARG},
        {0.0, E_INVALIDARG},
        {-0.0, E_INVALIDARG},
        {-2.0, E_INVALIDARG},
        {std::numeric_limits<double>::quiet_NaN(), E_INVALIDARG},
        {1.0000001, S_OK},
        {16.0, S_OK},
        {0.999, E_INVALIDARG},
    };
    double last = 1.0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(m_pSeeking->SetRate(c.rate), c.hr);
        if (c.hr == S_OK) {
            last = c.rate;
        }
        double rate = 0;
        EXPECT_EQ(m_pSeeking->GetRate(&rate), S_OK);
        EXPECT_EQ(rate, last);
    }
    EXPECT_FALSE(Stream()->ThreadExists());
    EXPECT_TRUE(m_pEngine->Calls().empty());
}

// ChangeRate repairs a rate of 0 or less to 1.0 and says so with E_FAIL.
TEST_F(Seeking, ChangeRateRepairsRatesOfZeroOrLess) {
    Make();
    const struct {
        double stored;
        HRESULT hr;
        double after;
    } cases[] = {
        {0.0, E_FAIL, 1.0}, {-0.0, E_FAIL, 1.0}, {-1.5, E_FAIL, 1.0},
        {0.5, S_OK, 0.5},   {3.0, S_OK, 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        Probe::SetSeekingRate(Stream(), c.stored);
        EXPECT_EQ(Probe::ChangeRate(Stream()), c.hr);
        double rate = 0;
        EXPECT_EQ(m_pSeeking->GetRate(&rate), S_OK);
        EXPECT_EQ(rate, c.after);
    }
}

// A new start on a DSS source raises the hold mark even while stopped; a
// new stop, or another kind of source, does not.
TEST_F(Seeking, DssHoldMark) {
    const struct {
        const char* extension;
        bool passThrough;
        BOOL held;
    } cases[] = {
        {"dss", true, TRUE},  {"DSS", true, TRUE},  {"ds2", true, TRUE}, {"Ds2", true, TRUE},
        {"wma", true, FALSE}, {"dsx", true, FALSE}, {"", false, FALSE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        Make([&](TestEngineConfig& cfg) {
            cfg.passThrough = c.passThrough;
            cfg.extension = c.extension;
        });
        LONGLONG stop = 2 * kUnitsPerSecond;
        ASSERT_EQ(m_pSeeking->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning),
                  S_OK);
        EXPECT_EQ(Probe::HoldPositionNow(Stream()), FALSE) << "a stop alone holds nothing";
        LONGLONG start = kUnitsPerSecond;
        ASSERT_EQ(m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0),
                  S_OK);
        EXPECT_EQ(Probe::HoldPositionNow(Stream()), c.held);
        Finish();
    }
}

// Every media type query rebuilds the source picture: the start goes back
// to 0 and the stop to the duration.
TEST_F(Seeking, MediaTypeQueryResetsStartAndStop) {
    Make();
    LONGLONG start = 2 * kUnitsPerSecond, stop = 5 * kUnitsPerSecond;
    ASSERT_EQ(m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                       AM_SEEKING_AbsolutePositioning),
              S_OK);
    ASSERT_EQ(m_pSeeking->SetRate(2.0), S_OK);
    CMediaType mt;
    ASSERT_EQ(Probe::MediaType(Stream(), &mt), S_OK);
    start = stop = -1;
    EXPECT_EQ(m_pSeeking->GetPositions(&start, &stop), S_OK);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(stop, 10 * kUnitsPerSecond);
    double rate = 0;
    EXPECT_EQ(m_pSeeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 2.0) << "the rate is not part of the source picture";
}

// A seek while running: the sample being delivered is flushed, the worker
// restarts, and the new run is stamped from 0 and carries exactly the audio
// from the new start to the end.
TEST_F(Seeking, SeekWhileRunningRestartsAtTheNewStart) {
    CWatchdog watchdog("seek while running");
    Make();
    Connect();
    m_pSink->SetBlockReceive(true); // the worker waits in delivery, as on a clock
    RunBoth();
    ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs));

    LONGLONG start = 2 * kUnitsPerSecond + kUnitsPerSecond / 2;
    ASSERT_EQ(m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs));
    // The new run's first sample (an eighth of a second) has been filled and
    // its first piece waits in delivery.
    LONGLONG current = -1;
    EXPECT_EQ(m_pSeeking->GetCurrentPosition(&current), S_OK);
    EXPECT_EQ(current, start + kUnitsPerSecond / 8);

    m_pSink->SetBlockReceive(false);
    std::vector<SinkEvent> run = WaitForRunAfterFlush();
    ExpectRun(run, 480000, 10 * kBytesPerSecond); // 2.5 s of 192,000 bytes

    // One flush: whatever the old run delivered meanwhile went into it.
    std::vector<SinkCall> calls = m_pSink->Calls();
    auto begin = std::find(calls.begin(), calls.end(), SinkCall::BeginFlush);
    auto end = std::find(calls.begin(), calls.end(), SinkCall::EndFlush);
    EXPECT_LT(begin, end);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), SinkCall::BeginFlush), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), SinkCall::EndFlush), 1);
}

// A stop position set while running restarts the run from the (unchanged)
// start and ends it at exactly that frame.
TEST_F(Seeking, StopWhileRunningEndsAtThatFrame) {
    CWatchdog watchdog("stop while running");
    Make();
    Connect();
    m_pSink->SetBlockReceive(true);
    RunBoth();
    ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs));

    // 48096 frames: a whole number of 100 ns units (10,020,000).
    LONGLONG stop = 48096LL * kUnitsPerSecond / 48000;
    ASSERT_EQ(m_pSeeking->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
    m_pSink->SetBlockReceive(false);
    ExpectRun(WaitForRunAfterFlush(), 0, 48096 * 4);
}

// A rate of 2.0 set while running halves the time stamps of the new run.
// Samples of 62 ms go out whole, so every stamp is the fill's own.
TEST_F(Seeking, RateTwoHalvesTheTimeStamps) {
    CWatchdog watchdog("rate while running");
    Make([](TestEngineConfig& cfg) { cfg.lengthFrames = 48000; });
    ASSERT_EQ(m_pFilter->SetBufferDuration(62), S_OK);
    Connect();
    m_pSink->SetBlockReceive(true);
    RunBoth();
    ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs));

    ASSERT_EQ(m_pSeeking->SetRate(2.0), S_OK);
    m_pSink->SetBlockReceive(false);
    std::vector<SinkEvent> run = WaitForRunAfterFlush();
    ExpectRun(run, 0, 48000 * 4, 2.0);
    // 62 ms is 2976 frames, 620,000 units: stamped in halves.
    ASSERT_GE(run.size(), 3u);
    EXPECT_EQ(run[0].tStop, 310000);
    EXPECT_EQ(run[1].tStart, 310000);
    EXPECT_EQ(run[1].tStop, 620000);
}

// SetPositions while stopped is picked up by the next start of play, and a
// DSS hold mark raised while stopped is cleared by it.
TEST_F(Seeking, StoppedSeekTakesEffectAtTheNextRun) {
    CWatchdog watchdog("stopped seek, then run");
    Make();
    ASSERT_EQ(m_pFilter->SetBufferDuration(62), S_OK); // whole samples, stamped by the fill
    Connect();
    m_pEngine->ClearCalls();
    LONGLONG start = 9 * kUnitsPerSecond;
    ASSERT_EQ(m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_EQ(m_pSeeking->SetRate(4.0), S_OK);
    EXPECT_TRUE(m_pEngine->Calls().empty()) << "nothing plays yet";
    RunBoth();
    ASSERT_TRUE(m_pSink->WaitFor(SinkCall::EndOfStream, 1, kWaitMs));
    std::vector<SinkEvent> events = m_pSink->Events();
    ExpectRun(events, 9 * kBytesPerSecond, 10 * kBytesPerSecond, 4.0);
    EXPECT_EQ(m_pEngine->CountCalls("SetRange(432000,-1)"), 1u);
}

// The hold mark a stopped seek raised on a DSS source is cleared by the
// next start of play, so the run's fill advances the positions again.
TEST_F(Seeking, DssHoldMarkIsClearedByTheNextRun) {
    CWatchdog watchdog("DSS run after a stopped seek");
    Make([](TestEngineConfig& cfg) {
        cfg.passThrough = TRUE;
        cfg.extension = "dss";
        CodedChunk chunk;
        chunk.bytes.assign(512, 0x5A);
        chunk.amount = 512;
        cfg.codedChunks = {chunk};
    });
    Connect();
    LONGLONG start = kUnitsPerSecond / 2;
    ASSERT_EQ(m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    ASSERT_EQ(Probe::HoldPositionNow(Stream()), TRUE);
    ASSERT_EQ(m_pSink->Pause(), S_OK);
    ASSERT_EQ(m_pFilter->Pause(), S_OK);
    ASSERT_TRUE(m_pSink->WaitFor(SinkCall::EndOfStream, 1, kWaitMs));
    EXPECT_EQ(Probe::HoldPositionNow(Stream()), FALSE);
    LONGLONG current = -1;
    EXPECT_EQ(m_pSeeking->GetCurrentPosition(&current), S_OK);
    EXPECT_GT(current, start) << "the fill advanced the position";
}

// Seeks and rate changes from two threads while a third asks for positions
// (and, when told, for the pin's media type), all against a running stream:
// no deadlock, and a last seek still plays the right audio.
void ConcurrentSeeks(IMediaSeeking* pSeeking, IPin* pPin, bool bMediaTypes) {
    std::atomic<bool> bDone{false};
    auto seeker = [&](LONGLONG base) {
        for (int i = 0; i < 50; ++i) {
            LONGLONG start = base + i * kUnitsPerSecond / 10;
            EXPECT_EQ(pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0),
                      S_OK);
            if (i % 10 == 0) {
                EXPECT_EQ(pSeeking->SetRate(1.5 + i / 10), S_OK);
            }
        }
    };
    std::thread observer([&] {
        while (!bDone) {
            LONGLONG t = 0;
            EXPECT_EQ(pSeeking->GetCurrentPosition(&t), S_OK);
            EXPECT_EQ(pSeeking->GetDuration(&t), S_OK);
            EXPECT_EQ(t, 60 * kUnitsPerSecond);
            if (bMediaTypes) {
                IEnumMediaTypes* pEnum = nullptr;
                ASSERT_EQ(pPin->EnumMediaTypes(&pEnum), S_OK);
                AM_MEDIA_TYPE* pmt = nullptr;
                ULONG fetched = 0;
                EXPECT_EQ(pEnum->Next(1, &pmt, &fetched), S_OK);
                if (fetched == 1) {
                    DeleteMediaType(pmt);
                }
                pEnum->Release();
            }
        }
    });
    std::thread a(seeker, 0);
    std::thread b(seeker, 30 * kUnitsPerSecond);
    a.join();
    b.join();
    bDone = true;
    observer.join();
}

TEST_F(Seeking, ConcurrentSeeksWhileRunning) {
    CWatchdog watchdog("concurrent seeks", 60);
    Make([](TestEngineConfig& cfg) { cfg.lengthFrames = 48000 * 60; });
    ASSERT_EQ(m_pFilter->SetBufferDuration(62), S_OK);
    Connect();
    m_pSink->SetBlockReceive(true); // each run waits at its first sample
    RunBoth();
    ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs));

    ConcurrentSeeks(m_pSeeking, Stream(), false);

    ASSERT_EQ(m_pSeeking->SetRate(2.0), S_OK);
    LONGLONG start = 59 * kUnitsPerSecond;
    ASSERT_EQ(m_pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
    m_pSink->SetBlockReceive(false);
    ExpectRun(WaitForRunAfterFlush(), 59 * kBytesPerSecond, 60 * kBytesPerSecond, 2.0);
}

// The same with media type queries on the pin: the query holds m_csStream
// and asks ThreadExists while a restart holds the thread's caller lock in
// CallWorker, waiting for a worker that waits for m_csStream. ThreadExists
// must not take that caller lock.
TEST_F(Seeking, ConcurrentSeeksAndMediaTypeQueries) {
    CWatchdog watchdog("concurrent seeks and media types", 60);
    Make([](TestEngineConfig& cfg) { cfg.lengthFrames = 48000 * 60; });
    Connect();
    m_pSink->SetBlockReceive(true);
    RunBoth();
    ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs));
    ConcurrentSeeks(m_pSeeking, Stream(), true);
}

} // namespace
