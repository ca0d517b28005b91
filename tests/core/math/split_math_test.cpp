// The split's stamps on their own: the stop of a piece at rate 1.0 (taken
// without a division) against the full computation at every edge.
#include "core/math/split_math.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// The full computation PieceStop stands for.
int64_t FullPieceStop(int64_t tSampleStart, int64_t rtPiecesSoFar, double dRate) {
    return FillMath::AddSaturate(tSampleStart,
                                 FillMath::TruncToInt64(double(rtPiecesSoFar) / dRate));
}

TEST(SplitMath, PieceStopAgreesWithTheFullComputation) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t k53 = int64_t(1) << 53;
    const struct {
        int64_t tStart, rtPieces;
        double dRate;
        int64_t stop;
    } cases[] = {
        {0, 0, 1.0, 0},
        {1000, 625000, 1.0, 626000},
        {-5, 3, 1.0, -2},
        {0, k53, 1.0, k53}, // the last sum a double holds exactly
        {0, -k53, 1.0, -k53},
        {0, k53 + 1, 1.0, k53}, // not exact: the double rounds it to even
        {0, k53 + 3, 1.0, k53 + 4},
        {0, kMax, 1.0, kMax}, // 2^63 after rounding: held at the limit
        {0, kMin, 1.0, kMin},
        {kMax - 10, 625000, 1.0, kMax}, // the sum held, not wrapped
        {kMin + 10, -625000, 1.0, kMin},
        {1000, 625000, 2.0, 313500}, // other rates divide
        {1000, 625001, 0.5, 1251002},
        {0, 7, 3.0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tStart << " " << c.rtPieces << " " << c.dRate);
        EXPECT_EQ(FullPieceStop(c.tStart, c.rtPieces, c.dRate), c.stop);
        EXPECT_EQ(SplitMath::PieceStop(c.tStart, c.rtPieces, c.dRate), c.stop);
    }
}

} // namespace
