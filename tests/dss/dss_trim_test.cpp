/*
 * Checks the trimming of a block in place when playback stops inside it. The excess samples are
 * rounded to whole frames, those are taken off the frame count in byte 2, byte 5 is set to 0xFF
 * and the samples that remain are returned. Each test trims a fresh copy and compares it with the
 * original, so a stray write shows as well as a wrong result. Data too short for a header has to
 * come back untouched with a result of 0.
 */
#include "dss/dss_trim.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dss/dss_test_data.h"

namespace {

using dss_test::Block;
using dss_test::Ramp;
using DssFileFormat::TrimBlockAtStop;

// Expects `after` to equal `before` except byte 2 (frame count) and byte 5
// (second frame count, always "none" after a trim).
void ExpectOnlyFrameCountsChanged(const std::vector<unsigned char>& before,
                                  const std::vector<unsigned char>& after, int bNewFrameCount) {
    // The loop below indexes both vectors with one counter, so unequal sizes have to end the
    // helper first.
    ASSERT_EQ(before.size(), after.size());
    EXPECT_EQ(after[2], bNewFrameCount);
    EXPECT_EQ(after[5], 0xFF);
    for (size_t i = 0; i < after.size(); ++i) {
        if (i != 2 && i != 5) {
            ASSERT_EQ(after[i], before[i]) << "byte " << i;
        }
    }
}

// bNewFrameCount is what byte 2 must hold afterwards. nResult is the return value in samples, that
// count times the samples per frame of the mode.
struct TrimCase {
    const char* szWhat;
    uint8_t bMode, b2, b5;
    int nExcessSamples;
    int bNewFrameCount;
    int nResult;
};

// In the first row 300 / 256 is about 1.17 and rounds to 1, leaving 9 of 10 frames and 2304
// samples. When byte 2 is 0 the count comes from byte 5 and the result goes to byte 2: 4 frames
// less 288 / 288 = 1 leaves 3, or 864 samples. Frames to drop are limited to those present, so the
// count stops at 0 and does not wrap.
const TrimCase kTrimCases[] = {
    {"256 per frame, 300 over: one frame", 6, 10, 0xFF, 300, 9, 9 * 256},
    {"240 per frame, exactly half a frame rounds up", 2, 10, 0xFF, 120, 9, 9 * 240},
    {"240 per frame, just under half stays", 2, 10, 0xFF, 119, 10, 10 * 240},
    {"288 per frame, exactly half", 0, 10, 0xFF, 144, 9, 9 * 288},
    {"288 per frame, just under half", 1, 10, 0xFF, 143, 10, 10 * 288},
    {"256 per frame, exactly half", 7, 10, 0xFF, 128, 9, 9 * 256},
    {"256 per frame, one and a half rounds to two", 6, 10, 0xFF, 384, 8, 8 * 256},
    {"no excess still clears the second count", 2, 10, 7, 0, 10, 10 * 240},
    {"byte 5 stands in for a zero byte 2", 0, 0, 4, 288, 3, 864},
    {"byte 5 ignored when byte 2 is set", 0, 3, 4, 0, 3, 3 * 288},
    {"no frames at all", 2, 0, 0xFF, 0, 0, 0},
    {"whole block beyond the stop", 2, 10, 0xFF, 10 * 240, 0, 0},
    {"nine and a half frames round to all ten", 2, 10, 0xFF, 9 * 240 + 120, 0, 0},
    {"more frames than the block holds", 2, 10, 0xFF, 50 * 240, 0, 0},
    {"largest excess", 9, 255, 0xFF, INT_MAX, 0, 0},
    {"largest excess, largest frames", 0, 255, 0xFF, INT_MAX, 0, 0},
    {"full block of the largest frames", 0, 255, 0xFF, 0, 255, 255 * 288},
    {"negative excess counts as none", 2, 10, 0xFF, -1, 10, 10 * 240},
    {"most negative excess counts as none", 9, 10, 0xFF, INT_MIN, 10, 10},
    {"mode 8 subtracts samples from frames", 8, 200, 0xFF, 50, 150, 150},
    {"mode 255 subtracts samples from frames", 255, 10, 0xFF, 3, 7, 7},
    {"mode 9 with byte 5 standing in", 9, 0, 20, 5, 15, 15},
};

TEST(TrimBlockAtStop, LowersTheFrameCountAndTouchesOnlyBytesTwoAndFive) {
    for (const TrimCase& c : kTrimCases) {
        SCOPED_TRACE(c.szWhat);
        const unsigned char header[6] = {0x12, 0x34, c.b2, 0x78, c.bMode, c.b5};
        const std::vector<unsigned char> before = Block(header);
        std::vector<unsigned char> block = before;
        EXPECT_EQ(TrimBlockAtStop(block.data(), 512, c.nExcessSamples), c.nResult);
        ExpectOnlyFrameCountsChanged(before, block, c.bNewFrameCount);
    }
}

// Rounding half up, checked against integer arithmetic over every excess
// that matters for a full block: floor(e / s + 0.5) == (2e + s) / (2s).
TEST(TrimBlockAtStop, RoundsHalfUpForEveryExcessUpToAFullBlock) {
    // One mode for each frame size: 288, 240, 256 and 1 sample.
    for (uint8_t bMode : {0, 2, 6, 8}) {
        const unsigned char header[6] = {0x12, 0x34, 255, 0x78, bMode, 0xFF};
        const std::vector<unsigned char> before = Block(header);
        const int s = bMode == 0 ? 288 : bMode == 2 ? 240 : bMode == 6 ? 256 : 1;
        // Runs to 256 frames of excess, one more than the block holds, so the limit at 0 is
        // crossed too.
        for (int e = 0; e <= 256 * s; ++e) {
            // The trim edits in place, so reusing one block would let the reductions add up.
            std::vector<unsigned char> block = before;
            // Integer form of rounding half up. With s = 240, an excess of 119 gives 478 / 480 = 0
            // and 120 gives 480 / 480 = 1.
            const int k = (2 * e + s) / (2 * s);
            const int nFrames = k >= 255 ? 0 : 255 - k;
            ASSERT_EQ(TrimBlockAtStop(block.data(), 512, e), s * nFrames)
                << "mode " << int(bMode) << " excess " << e;
            ASSERT_EQ(block[2], nFrames);
        }
    }
}

// Fewer than 6 bytes hold no header: the caller's bytes are its data and no
// made-up header may be written over them.
TEST(TrimBlockAtStop, LeavesDataTooShortForAHeaderUntouched) {
    const std::vector<unsigned char> before = Ramp(16);
    // The vector has 16 bytes, so a header written despite the short length would land in it and
    // fail the comparison.
    for (int cb : {5, 4, 1, 0, -1, -512, INT_MIN}) {
        SCOPED_TRACE(cb);
        std::vector<unsigned char> block = before;
        EXPECT_EQ(TrimBlockAtStop(block.data(), cb, 120), 0);
        EXPECT_EQ(block, before);
    }
    EXPECT_EQ(TrimBlockAtStop(nullptr, 512, 120), 0);
}

// A short last block is trimmed within its own bytes; whatever lies behind
// cbBlock is not the caller's block and stays as it was.
TEST(TrimBlockAtStop, TrimsAShortBlockWithinItsBytes) {
    // Byte 5 starts as 5 and must still become 0xFF, even at the smallest length, 6, where it is
    // the last byte. An excess of 240 is exactly one frame of mode 2.
    const unsigned char header[6] = {0x12, 0x34, 10, 0x78, 2, 0x05};
    for (int cb : {6, 7, 100, 511}) {
        SCOPED_TRACE(cb);
        const std::vector<unsigned char> before = Block(header, 600);
        std::vector<unsigned char> block = before;
        EXPECT_EQ(TrimBlockAtStop(block.data(), cb, 240), 9 * 240);
        ExpectOnlyFrameCountsChanged(before, block, 9);
    }
}

TEST(TrimBlockAtStop, TouchesOnlyTheFirstBlockOfALongerBuffer) {
    const unsigned char first[6] = {0x12, 0x34, 10, 0x78, 6, 0xFF};
    // This header is chosen to change if it were trimmed as well: its first count is 0 and its
    // second is 8, so bytes 2 and 5 of the second block would both be rewritten. The comparison
    // covers all 1024 bytes.
    const unsigned char second[6] = {0x9A, 0xBC, 0, 0xDE, 0, 0x08};
    std::vector<unsigned char> before = Block(first, 1024);
    std::memcpy(before.data() + 512, second, 6);
    for (int cb : {513, 1024}) {
        SCOPED_TRACE(cb);
        std::vector<unsigned char> block = before;
        EXPECT_EQ(TrimBlockAtStop(block.data(), cb, 300), 9 * 256);
        ExpectOnlyFrameCountsChanged(before, block, 9);
    }
}

} // namespace
