// The fill's arithmetic on its own: frames for a playback rate, the cut at
// the stop position (far stops included), durations and the stamps.
#include "core/math/fill_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace FillMath;

int64_t Seconds(double s) {
    return static_cast<int64_t>(s * 1e7);
}

TEST(FillMath, FramesForRate) {
    const struct {
        float rate;
        uint32_t expected;
    } cases[] = {
        {1.0f, 6000},          {2.0f, 6000}, {-3.0f, 6000},  {0.5f, 3000}, {-0.5f, 3000},
        {0.25f, 1500},         {0.0f, 0},    {0.999f, 5994}, {1e-9f, 0},   {INFINITY, 6000},
        {std::nanf(""), 6000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FramesForRate(6000, c.rate), c.expected) << "rate " << c.rate;
    }
}

TEST(FillMath, RequestStaysWithinTheLimitInWholeFrames) {
    const struct {
        uint32_t frames, align, limit, expected;
    } cases[] = {
        {6000, 4, 192000, 24000},                   // fits
        {96000, 4, 192000, 192000},                 // two seconds of frames, one second of buffer
        {10, 6, 50, 48},                            // the limit is cut to whole frames
        {10, 0, 50, 0},                             // no frame size, no request
        {0xFFFFFFFFu, 4, 0xFFFFFFFFu, 0xFFFFFFFCu}, // no 32-bit wrap
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RequestBytes(c.frames, c.align, c.limit), c.expected)
            << c.frames << " frames of " << c.align;
    }
}

TEST(FillMath, CutAtStop) {
    const OutputFormat stereo16{4, 4 * 48000};
    const int64_t kFar = 0x3FFFFFFFFFFFFFFFLL;
    const struct {
        const char* what;
        int64_t stop, position;
        uint32_t request;
        uint32_t stopBytes;
        bool past;
    } cases[] = {
        // An eighth of a second asked for, the stop a tenth away: cut to the
        // 4800 frames up to it.
        {"stop inside the request", Seconds(0.1), 0, 24000, 19200, true},
        {"stop exactly at the request's end", Seconds(0.125), 0, 24000, 24000, false},
        {"stop one unit before the end", Seconds(0.125) - 1, 0, 24000, 23996, true},
        {"stop beyond", Seconds(1.0), 0, 24000, 192000, false},
        // Bytes up to the stop count whole output frames only.
        {"stop in the middle of a frame", 3, 0, 24000, 0, true},
        {"position past the stop", Seconds(1.0), Seconds(2.0), 24000, 0, true},
        {"position at the stop", Seconds(1.0), Seconds(1.0), 24000, 0, true},
        {"request of nothing at the stop", Seconds(1.0), Seconds(1.0), 0, 0, false},
        // The construction stop: far beyond any 32-bit byte count and any
        // 64-bit product of time and rate.
        {"far stop", kFar, 0, 24000, kNoStopBytes, false},
        {"far stop from a late position", kFar, Seconds(3600.0), 24000, kNoStopBytes, false},
        // A stop whose bytes pass 32 bits although its product fits 64.
        {"stop seven hours away", Seconds(7 * 3600.0), 0, 24000, kNoStopBytes, false},
        {"stop from a hugely negative position", kFar, std::numeric_limits<int64_t>::min(), 24000,
         kNoStopBytes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StopCut cut = CutAtStop(c.stop, c.position, c.request, 4, stereo16);
        EXPECT_EQ(cut.stopBytes, c.stopBytes);
        EXPECT_EQ(cut.bPastStop, c.past);
    }
}

// The entry's format may differ from the output's: the stop bytes are whole
// output frames expressed in entry frames.
TEST(FillMath, CutAtStopCountsEntryFrames) {
    const OutputFormat mono16{2, 2 * 8000};
    const StopCut cut = CutAtStop(Seconds(0.25), 0, 16000, 4, mono16);
    EXPECT_EQ(cut.stopBytes, 2000u * 4);
    EXPECT_TRUE(cut.bPastStop); // 4000 entry frames last half a second
}

// At the source's end the frame that the truncated duration lies in is
// counted whole; where the duration is exact, nothing changes.
TEST(FillMath, CutAtTheSourceEndKeepsItsLastFrame) {
    const OutputFormat stereo44{4, 4 * 44100};
    const OutputFormat stereo48{4, 4 * 48000};
    const struct {
        const char* what;
        OutputFormat out;
        int64_t stop, position;
        bool atEnd;
        uint32_t stopBytes;
    } cases[] = {
        // 1000 frames at 44.1 kHz last 226,757.3 units, truncated to 226,757.
        {"truncated end", stereo44, 226757, 0, true, 4000},
        {"the same stop elsewhere", stereo44, 226757, 0, false, 3996},
        {"truncated end, late position", stereo44, 226757, 226757 - 22675, true, 400},
        {"exact end", stereo48, Seconds(0.125), 0, true, 24000},
        {"at the end already", stereo48, Seconds(0.125), Seconds(0.125), true, 0},
        {"past the end", stereo48, Seconds(0.125), Seconds(0.2), true, 0},
        {"no byte rate", OutputFormat{4, 0}, 226757, 0, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CutAtStop(c.stop, c.position, 0xFFFFFFFCu, 4, c.out, c.atEnd).stopBytes,
                  c.stopBytes);
    }
}

// The stop's frame truncates as the start's does; at the source's end it
// is rounded up to the frame the truncated duration lies in. Out-of-range
// stops hold their limits.
TEST(FillMath, StopFrameTruncatesAsTheStartDoes) {
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const struct {
        int64_t rtStop;
        uint32_t rate;
        bool bAtEnd;
        int64_t frame;
    } cases[] = {
        {Seconds(2), 44100, false, 88200},
        {Seconds(2) - 1, 44100, false, 88199},
        {226757, 44100, false, 999}, // 1000 frames' duration, truncated
        {226757, 44100, true, 1000},
        {Seconds(1), 48000, true, 48000}, // exact: nothing to round
        {0, 48000, true, 0},
        {-5, 48000, false, 0},
        {0x3FFFFFFFFFFFFFFF, 48000, true, 22136092888451462}, // the construction value
        {kMax, 0xFFFFFFFFu, true, kMax},
        {Seconds(1), 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rtStop);
        EXPECT_EQ(StopFrame(c.rtStop, c.rate, c.bAtEnd), c.frame);
    }
}

// The cut in whole frames from the next frame to the stop's frame.
TEST(FillMath, CutAtStopFrame) {
    const struct {
        int64_t stopFrame, nextFrame;
        uint32_t request, align;
        uint32_t stopBytes;
        bool bPast;
    } cases[] = {
        {100, 0, 400, 4, 400, false},                        // exactly up to the stop
        {100, 0, 404, 4, 400, true},                         // one frame past it
        {100, 150, 400, 4, 0, true},                         // already past the stop
        {100, 100, 0, 4, 0, false},                          // nothing asked at the stop
        {INT64_MAX, INT64_MIN, 400, 4, kNoStopBytes, false}, // far away
        {2000000000, 0, 400, 4, kNoStopBytes, false},        // past 32-bit bytes
        {100, 0, 400, 0, kNoStopBytes, false},               // no frame size
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stopFrame << " " << c.nextFrame << " " << c.request);
        const StopCut cut = CutAtStopFrame(c.stopFrame, c.nextFrame, c.request, c.align);
        EXPECT_EQ(cut.stopBytes, c.stopBytes);
        EXPECT_EQ(cut.bPastStop, c.bPast);
    }
}

// The memo answers StopFrame's frame whatever it was asked before: a run of
// fills that share a stop, then each of its inputs changed on its own, and
// the cut it leads to with the stop exactly at the end of a fill and one
// unit after it.
TEST(FillMath, StopFrameMemoAnswersAsStopFrame) {
    const int64_t kMax = std::numeric_limits<int64_t>::max();
    const int64_t kMin = std::numeric_limits<int64_t>::min();
    const struct {
        int64_t rtStop;
        uint32_t rate;
        bool bAtEnd;
    } asks[] = {
        {226757, 44100, true},
        {226757, 44100, true},  // the same stop again
        {226757, 44100, false}, // only the end mark changes
        {226757, 48000, false}, // only the rate
        {226758, 48000, false}, // only the stop
        {0, 0, false},          // the memo's own first key
        {Seconds(1), 48000, true},
        {Seconds(1) + 1, 48000, true},
        {Seconds(1) + 1, 48000, false},
        {kMax, 0xFFFFFFFFu, true},
        {kMin, 48000, true},
        {kMax, 48000, false},
        {Seconds(1), 48000, true},
    };
    StopFrameMemo memo;
    for (const auto& a : asks) {
        SCOPED_TRACE(testing::Message() << a.rtStop << " " << a.rate << " " << a.bAtEnd);
        EXPECT_EQ(memo.Get(a.rtStop, a.rate, a.bAtEnd), StopFrame(a.rtStop, a.rate, a.bAtEnd));
    }

    // A fill of 48,000 frames (4 bytes each) from frame 0: a stop at its
    // end cuts nothing; one unit after it counts the frame it lies in at the
    // source's end, and nothing more elsewhere.
    const struct {
        int64_t rtStop;
        bool bAtEnd;
        uint32_t stopBytes;
        bool bPast;
    } cuts[] = {
        {Seconds(1), true, 192000, false},      {Seconds(1), false, 192000, false},
        {Seconds(1) - 1, false, 191996, true},  {Seconds(1) + 1, true, 192004, false},
        {Seconds(1) + 1, false, 192000, false},
    };
    for (const auto& c : cuts) {
        SCOPED_TRACE(testing::Message() << c.rtStop << " " << c.bAtEnd);
        const StopCut cut = CutAtStopFrame(memo.Get(c.rtStop, 48000, c.bAtEnd), 0, 192000, 4);
        EXPECT_EQ(cut.stopBytes, c.stopBytes);
        EXPECT_EQ(cut.bPastStop, c.bPast);
    }
}

TEST(FillMath, MulDivFloorHasNoIntermediateOverflow) {
    EXPECT_EQ(MulDivFloor(15000000, 44100, 10000000), 66150);
    EXPECT_EQ(MulDivFloor(0x3FFFFFFFFFFFFFFFLL, 48000, 10000000),
              int64_t(0x3FFFFFFFFFFFFFFFLL / 10000000) * 48000 +
                  (0x3FFFFFFFFFFFFFFFLL % 10000000) * 48000 / 10000000);
    EXPECT_EQ(MulDivFloor(0x3FFFFFFFFFFFFFFFLL, 0xFFFFFFFFu, 1), INT64_MAX);
    EXPECT_EQ(MulDivFloor(-5, 10, 1), 0);
    EXPECT_EQ(MulDivFloor(5, 10, 0), 0);
}

TEST(FillMath, SampleDurationOfTheWorkedSizes) {
    // 16-bit stereo at 22050: an eighth of a second is 11025 bytes, 2756
    // whole frames, slightly under 1,250,000 units.
    const OutputFormat out{4, 4 * 22050};
    EXPECT_EQ(SampleDuration(2756, out), 1249886);
    EXPECT_EQ(SampleDuration(22050, out), 10000000);
    EXPECT_EQ(SampleDuration(0.5, out), 226); // fractional frames of coded data
    EXPECT_EQ(SampleDuration(100, OutputFormat{4, 0}), 0);
}

TEST(FillMath, StampsDivideBySeekingRate) {
    const struct {
        int64_t streamTime, duration;
        double rate;
        int64_t start, stop;
    } cases[] = {
        {0, 1249886, 1.0, 0, 1249886},
        {0, 1249886, 2.0, 0, 624943},
        {1249886, 1249886, 2.0, 624943, 1249886},
        // Each part truncates on its own: 3 / 2 and 3 / 2 give 1 + 1.
        {3, 3, 2.0, 1, 2},
        {100, 10, 0.0, 100, 110}, // no rate: stamped at 1.0
        {100, 10, std::nan(""), 100, 110},
        // The length is a 32-bit count; a longer one is held at its limit.
        {0, int64_t(1) << 40, 1.0, 0, INT32_MAX},
    };
    for (const auto& c : cases) {
        const Stamps s = StampSample(c.streamTime, c.duration, c.rate);
        EXPECT_EQ(s.rtStart, c.start) << c.streamTime << " / " << c.rate;
        EXPECT_EQ(s.rtStop, c.stop) << c.streamTime << " / " << c.rate;
    }
}

TEST(FillMath, DssCountsTwoBytesASample) {
    const struct {
        uint32_t bytes;
        int samples;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {7, 3}, {640, 320}, {0xFFFFFFFFu, INT32_MAX}};
    for (const auto& c : cases) {
        EXPECT_EQ(DssSamplesOfBytes(c.bytes), c.samples) << c.bytes;
    }
    EXPECT_EQ(DssBytesOfSamples(0), 0.0);
    EXPECT_EQ(DssBytesOfSamples(6 * 160), 1920.0);
    EXPECT_EQ(DssBytesOfSamples(INT32_MAX), 4294967294.0);
}

TEST(FillMath, TruncationsHoldTheirLimits) {
    EXPECT_EQ(TruncToInt64(-2.9), -2);
    EXPECT_EQ(TruncToInt64(1e30), INT64_MAX);
    EXPECT_EQ(TruncToInt64(-1e30), INT64_MIN);
    EXPECT_EQ(TruncToInt64(std::nan("")), 0);
    EXPECT_EQ(TruncToInt32(2147483647.9), INT32_MAX);
    EXPECT_EQ(TruncToInt32(-2147483648.9), INT32_MIN);
    EXPECT_EQ(TruncToInt32(-1e12), INT32_MIN);
    EXPECT_EQ(SilenceByte(8), 0x80);
    EXPECT_EQ(SilenceByte(16), 0x00);
    EXPECT_EQ(SilenceByte(24), 0x00);
}

} // namespace
