// The start of a run and one fill's reads, on their own: the selection
// test, the union of track extents, the frames a negotiated sample holds,
// and what each entry's read counts for in a fill's tally.
#include "core/math/play_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(PlayMath, SelectionIsEmptyByTheLow32BitsOfItsLength) {
    struct Case {
        int64_t start, end;
        bool empty;
    } cases[] = {
        {0, 0, true},
        {100, 100, true},
        {0, 1, false},
        {10, 5, false},              // reversed: a length all the same
        {0, int64_t(1) << 32, true}, // 2^32 frames: the low half is 0
        {0, (int64_t(1) << 32) + 1, false},
        {-1, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << ".." << c.end);
        EXPECT_EQ(PlayMath::SelectionIsEmpty(c.start, c.end), c.empty);
    }
}

TEST(PlayMath, ExtentsUniteFromNoneAndHoldAtTheLimit) {
    int64_t start = 0;
    int64_t end = -1; // no track yet
    PlayMath::WidenByExtent(start, end, 500, 100);
    EXPECT_EQ(start, 500);
    EXPECT_EQ(end, 600);
    PlayMath::WidenByExtent(start, end, 550, 10); // inside: nothing changes
    EXPECT_EQ(start, 500);
    EXPECT_EQ(end, 600);
    PlayMath::WidenByExtent(start, end, 100, 50); // earlier, ending before
    EXPECT_EQ(start, 100);
    EXPECT_EQ(end, 600);
    PlayMath::WidenByExtent(start, end, 700, kMax); // its end saturates
    EXPECT_EQ(start, 100);
    EXPECT_EQ(end, kMax);
}

TEST(PlayMath, SampleFramesOfANegotiatedSample) {
    struct Case {
        int64_t cb;
        uint32_t align;
        uint64_t frames;
    } cases[] = {
        {24000, 4, 6000}, {22050, 4, 5512}, // a half frame is not one
        {0, 4, 0},        {-8, 4, 0},       {24000, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlayMath::SampleFrames(c.cb, c.align), c.frames) << c.cb << "/" << c.align;
    }
}

TEST(PlayMath, ReadsCountWholeAndFractionalFrames) {
    // Uncompressed: the bytes read, whole frames only.
    PlayMath::ReadCount r = PlayMath::CountRead(false, 4002, 4002.0, 4);
    EXPECT_EQ(r.frames, 1000u);
    EXPECT_EQ(r.framesD, 1000.0);
    // Pass-through: the reader's amount, fractional too.
    r = PlayMath::CountRead(true, 512, 5121.0, 2);
    EXPECT_EQ(r.frames, 2560u);
    EXPECT_DOUBLE_EQ(r.framesD, 2560.5);
    // No frame size counts nothing.
    r = PlayMath::CountRead(false, 512, 512.0, 0);
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.framesD, 0.0);
}

// The tally keeps the longest read and the most frames (with the count of
// the entry that read them); its end of data is no bytes, or no whole frame
// outside DSS pass-through.
TEST(PlayMath, FillTallyAndItsEndOfData) {
    PlayMath::FillTally tally;
    EXPECT_TRUE(tally.EndOfData(false));
    EXPECT_TRUE(tally.EndOfData(true));
    tally.Add(3, PlayMath::ReadCount{0, 0.75}); // under a frame
    EXPECT_EQ(tally.cbLongest, 3u);
    EXPECT_TRUE(tally.EndOfData(false));
    EXPECT_FALSE(tally.EndOfData(true)) << "a DSS block is data however short its amount";
    tally.Add(400, PlayMath::ReadCount{100, 100.0});
    tally.Add(800, PlayMath::ReadCount{50, 50.5}); // longer in bytes, fewer frames
    EXPECT_EQ(tally.cbLongest, 800u);
    EXPECT_EQ(tally.maxFrames, 100u);
    EXPECT_EQ(tally.maxFramesD, 100.0);
    EXPECT_FALSE(tally.EndOfData(false));
}

} // namespace
