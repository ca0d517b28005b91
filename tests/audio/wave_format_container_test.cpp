// Extensible PCM whose container is rounded up to whole bytes past the
// 16-bit range (65,529 to 65,535 bits): the rounding and the valid-size
// check work in 32 bits, so the builder succeeds as it must with valid
// bits 0; the frame is the rounded container's 8,192 bytes a channel, and
// the container field holds the most it can.
#include "audio/wave_format.h"

#include <gtest/gtest.h>

namespace {

TEST(CWaveFormatExtensibleContainer, RoundingPastSixteenBitsStillBuilds) {
    const struct {
        uint16_t container;
        uint16_t channels;
        uint16_t bitsOut; // the rounded container, held at what the field holds
        uint16_t blockAlign;
        uint32_t bytesPerChannel;
    } cases[] = {
        {65527, 1, 65528, 8191, 8191},
        {65528, 1, 65528, 8191, 8191}, // a whole number of bytes: no rounding
        {65529, 1, 65535, 8192, 8192},
        {65535, 1, 65535, 8192, 8192},
        {65535, 3, 65535, 24576, 8192},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.container);
        CWaveFormatExtensible wfx;
        wfx.SetPcm(44100, 16, 2); // a record that was something else before
        ASSERT_EQ(wfx.SetExtensiblePcm(8000, c.container, c.channels, 0, 0), 1);
        EXPECT_EQ(wfx.wValidBitsPerSample, c.container);
        EXPECT_EQ(wfx.wBitsPerSample, c.bitsOut);
        EXPECT_EQ(wfx.nChannels, c.channels);
        EXPECT_EQ(wfx.nBlockAlign, c.blockAlign);
        EXPECT_EQ(wfx.nAvgBytesPerSec, 8000u * c.channels * c.bytesPerChannel);
        EXPECT_EQ(wfx.nSamplesPerSec, 8000u);
        EXPECT_EQ(wfx.cbSize, 22);
    }
    // A valid size given with a container that is not rounded still may not
    // exceed it.
    CWaveFormatExtensible wfx;
    EXPECT_EQ(wfx.SetExtensiblePcm(8000, 65528, 1, 65535, 0), 0);
    EXPECT_EQ(wfx.nChannels, 0) << "nothing written";
}

} // namespace
