#include "kvplay/waveform_overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "refengine/core/byte_order.h"

using KvPlay::LevelRange;
using KvPlay::WaveformOverview;
using namespace KvRef;

namespace {

TEST(WaveformOverview, EachFormatsExtremesAndChannelsMeetInOneRange) {
    auto floatBytes = [](std::initializer_list<float> values) {
        std::vector<uint8_t> b;
        for (float v : values) {
            uint8_t s[4];
            std::memcpy(s, &v, 4);
            b.insert(b.end(), s, s + 4);
        }
        return b;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Samples stand low byte first, one channel after another: 0x00 0x80 is -32768, or -1.0, and
    // 0x00 0x40 is 16384, or 0.5. In 8-bit data 0x80 is zero, so 0xFF is 127 / 128. Float values
    // are not clamped to full scale.
    const struct {
        const char* label;
        PcmFormat format;
        std::vector<uint8_t> frame; // one frame
        float min, max;
    } cases[] = {
        {"u8 stereo", IntFormat(8000, 8, 2), {0x00, 0xFF}, -1.0f, 127 / 128.0f},
        {"u8 silence", IntFormat(8000, 8, 1), {0x80}, 0, 0},
        {"s16 stereo", IntFormat(8000, 16, 2), {0x00, 0x80, 0x00, 0x40}, -1.0f, 0.5f},
        {"s24 mono", IntFormat(8000, 24, 1), {0x00, 0x00, 0xC0}, -0.5f, -0.5f},
        {"s32 stereo", IntFormat(8000, 32, 2), {0, 0, 0, 0x20, 0, 0, 0, 0xE0}, -0.25f, 0.25f},
        {"f32 beyond full scale", FloatFormat(8000, 2), floatBytes({1.5f, -0.25f}), -0.25f, 1.5f},
        {"f32 NaN skipped", FloatFormat(8000, 2), floatBytes({nan, 0.75f}), 0.75f, 0.75f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        WaveformOverview w(c.format);
        w.Add(c.frame.data(), c.frame.size());
        ASSERT_EQ(w.Levels().size(), 1u);
        EXPECT_FLOAT_EQ(w.Levels()[0].min, c.min);
        EXPECT_FLOAT_EQ(w.Levels()[0].max, c.max);
    }
}

// 16-bit mono whose frame f holds f - 16384.
std::vector<uint8_t> Ramp(uint32_t frames) {
    std::vector<uint8_t> d;
    for (uint32_t f = 0; f < frames; ++f) {
        // For small f the unsigned difference wraps, and the casts bring the negative value back.
        // The ramp rises up to frame 49151, which holds 32767; a longer one would fall back to
        // -32768.
        AppendLe16(d, static_cast<uint16_t>(static_cast<int16_t>(f - 16384)));
    }
    return d;
}

TEST(WaveformOverview, MergingKeepsEveryLevelExactOverItsFrames) {
    // Two merges: 2 x kMaxLevels + 3 frames end as levels of 4 frames, the
    // last holding 3.
    const uint32_t frames = 2 * WaveformOverview::kMaxLevels + 3;
    std::vector<uint8_t> d = Ramp(frames);
    WaveformOverview w(IntFormat(8000, 16, 1));
    w.Add(d.data(), d.size());
    // Each merge doubles the frames in a level. With a limit of 1000 levels, 2003 frames would end
    // as 500 levels of four and one of three.
    ASSERT_EQ(w.FramesPerLevel(), 4u);
    ASSERT_EQ(w.Levels().size(), WaveformOverview::kMaxLevels / 2 + 1);
    for (size_t i = 0; i < w.Levels().size(); ++i) {
        uint32_t first = static_cast<uint32_t>(4 * i);
        // The ramp only rises, so a level's first frame is its minimum and its last frame its
        // maximum. The clamp matters for the last level, which is one frame short.
        uint32_t last = std::min(first + 3, frames - 1);
        ASSERT_FLOAT_EQ(w.Levels()[i].min, (static_cast<int>(first) - 16384) / 32768.0f) << i;
        ASSERT_FLOAT_EQ(w.Levels()[i].max, (static_cast<int>(last) - 16384) / 32768.0f) << i;
    }
}

TEST(WaveformOverview, FramesSplitBetweenCallsCountOnce) {
    // 24-bit stereo frames (6 bytes) fed in 5-byte pieces, and the same
    // bytes in one call, give the same levels.
    PcmFormat f = IntFormat(48000, 24, 2);
    std::vector<uint8_t> d;
    for (int i = 0; i < 6 * 50; ++i) {
        d.push_back(static_cast<uint8_t>(i * 29));
    }
    WaveformOverview whole(f), pieces(f);
    whole.Add(d.data(), d.size());
    // A piece is shorter than a frame, so no call can complete a frame by itself unless bytes are
    // carried over from the one before.
    for (size_t at = 0; at < d.size(); at += 5) {
        pieces.Add(d.data() + at, std::min<size_t>(5, d.size() - at));
    }
    ASSERT_EQ(pieces.Levels().size(), 50u);
    for (size_t i = 0; i < 50; ++i) {
        // Exact equality is right here, because both objects should do the same arithmetic on the
        // same frames.
        EXPECT_EQ(pieces.Levels()[i].min, whole.Levels()[i].min) << i;
        EXPECT_EQ(pieces.Levels()[i].max, whole.Levels()[i].max) << i;
    }
    // A trailing partial frame is not a frame.
    pieces.Add(d.data(), 4);
    // Four of a frame's six bytes are not enough to add a level.
    EXPECT_EQ(pieces.Levels().size(), 50u);
}

} // namespace
