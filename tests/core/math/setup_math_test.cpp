// Track setup's arithmetic on its own: which output record a mix gets, the
// duration of a source, and the sizes and alignment of the buffers.
#include "core/math/setup_math.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace SetupMath;

const char* KindName(OutputKind kind) {
    switch (kind) {
    case OutputKind::Pcm:
        return "Pcm";
    case OutputKind::IeeeFloat:
        return "IeeeFloat";
    case OutputKind::ExtensiblePcm:
        return "ExtensiblePcm";
    case OutputKind::ExtensibleIeeeFloat:
        return "ExtensibleIeeeFloat";
    }
    return "?";
}

TEST(SetupMath, OutputRecordFollowsSizeAndChannels) {
    const struct {
        uint16_t bits, mix;
        bool widest;
        uint16_t widestTrack;
        OutputKind kind;
        uint16_t channels;
    } cases[] = {
        {16, 2, false, 2, OutputKind::Pcm, 2},
        {8, 1, false, 1, OutputKind::Pcm, 1},
        {16, 3, false, 3, OutputKind::ExtensiblePcm, 3},
        {16, 6, false, 6, OutputKind::ExtensiblePcm, 6},
        {24, 1, false, 1, OutputKind::ExtensiblePcm, 1}, // 24 bits: extensible at any count
        {24, 2, false, 2, OutputKind::ExtensiblePcm, 2},
        {32, 1, false, 1, OutputKind::IeeeFloat, 1},
        {32, 2, false, 2, OutputKind::IeeeFloat, 2},
        {32, 3, false, 3, OutputKind::ExtensibleIeeeFloat, 3},
        // Widest: the widest counted track's channels, not the mix's total.
        {16, 4, true, 2, OutputKind::Pcm, 2},
        {16, 2, true, 6, OutputKind::ExtensiblePcm, 6},
        {32, 8, true, 2, OutputKind::IeeeFloat, 2},
        {16, 0, true, 1, OutputKind::Pcm, 1}, // no counted track: the widest stays 1
        {16, 0, false, 1, OutputKind::Pcm, 0},
    };
    for (const auto& c : cases) {
        const OutputChoice choice = ChooseOutput(c.bits, c.mix, c.widest, c.widestTrack);
        EXPECT_STREQ(KindName(choice.kind), KindName(c.kind))
            << c.bits << " bits, mix " << c.mix << ", widest " << c.widest;
        EXPECT_EQ(choice.channels, c.channels)
            << c.bits << " bits, mix " << c.mix << ", widest " << c.widest;
    }
}

TEST(SetupMath, DurationTruncatesTowardZeroAndHoldsItsLimits) {
    const struct {
        int64_t frames;
        uint32_t rate;
        int64_t expected;
    } cases[] = {
        {44100, 44100, 10000000},
        {1, 3, 3333333},
        {-1, 3, -3333333}, // toward zero, not down
        {-44100, 44100, -10000000},
        {32640, 44100, 7401360}, // 0.74 s, truncated to whole units
        {1000000000000000LL, 48000, 208333333333333333LL},
        {INT64_MAX, 1, INT64_MAX},
        {INT64_MIN, 1, -INT64_MAX},
        {12345, 0, 0}, // no rate, no timeline
        {0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurationOf(c.frames, c.rate), c.expected) << c.frames << " at " << c.rate;
    }
}

TEST(SetupMath, AlignmentIsThePowerOfTwoThatDividesTheFrame) {
    const struct {
        uint32_t blockAlign;
        int32_t expected;
    } cases[] = {
        {0, 1}, {1, 1},  {2, 2},  {3, 1},         {4, 4},     {6, 2},
        {8, 8}, {12, 4}, {24, 8}, {32768, 32768}, {65534, 2}, {65535, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BufferAlignment(c.blockAlign), c.expected) << c.blockAlign;
    }
}

TEST(SetupMath, BufferSizeFromADuration) {
    const struct {
        int32_t ms;
        uint32_t blockAlign, rate;
        int32_t expected;
    } cases[] = {
        {500, 8, 48000, 192000}, // half a second of float stereo
        {1000, 4, 44100, 176400},
        {33, 4, 44100, 5821}, // 5821.2, truncated
        {125, 3, 8000, 3000}, // an eighth of a second: exact in binary
        {0, 4, 44100, 0},
        {-1, 4, 44100, -176}, // a negative duration stays negative: refused by the caller
        {1000, 1, 2147483647u, 2147483647},
        {1000, 1, 2147483648u, 0}, // out of the 32-bit range: no size at all
        {INT32_MAX, 8, 192000, 0},
        {INT32_MIN, 8, 192000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BufferBytesForDuration(c.ms, c.blockAlign, c.rate), c.expected)
            << c.ms << " ms of " << c.blockAlign << " at " << c.rate;
    }
}

TEST(SetupMath, DefaultBufferIsAnEighthOfASecondOrTheCodedSample) {
    const struct {
        uint32_t blockAlign, rate, coded;
        int32_t expected;
    } cases[] = {
        {4, 44100, 0, 22050},
        {4, 44101, 0, 22050}, // truncated
        {4, 44100, 22050, 22050},
        {4, 44100, 30000, 30000}, // a larger coded sample wins
        {1, 7, 0, 0},             // refused by the caller
        {0, 44100, 0, 0},
        {4, 44100, 0x80000000u, INT32_MIN}, // signed for the caller, who refuses it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DefaultBufferBytes(c.blockAlign, c.rate, c.coded), c.expected)
            << c.blockAlign << " at " << c.rate << ", coded " << c.coded;
    }
}

TEST(SetupMath, WorkBufferHoldsASecondTheCodedSampleAndTheNegotiatedSample) {
    const struct {
        uint32_t blockAlign, rate, coded;
        uint64_t sampleFrames;
        uint64_t expected;
    } cases[] = {
        {4, 44100, 0, 0, 176400},              // one second
        {4, 44100, 0, 5512, 176400},           // an eighth of a second fits
        {4, 44100, 0, 88200, 352800},          // a two-second sample
        {4, 44100, 200000, 0, 200000},         // a larger coded sample
        {2, 8000, 640, 100000, 200000},        // the sample beats both
        {0, 44100, 0, 100, 0},                 // no frame, nothing
        {4, 44100, 0, 0x40000000, 1ull << 32}, // past 32 bits: the caller refuses it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkBufferBytes(c.blockAlign, c.rate, c.coded, c.sampleFrames), c.expected)
            << c.blockAlign << " at " << c.rate << ", coded " << c.coded << ", " << c.sampleFrames
            << " frames";
    }
}

} // namespace
