// Pieces of split samples at a seeking rate: a fill is stamped with its times
// divided by the rate, and its pieces tile that interval, each piece's length
// divided as well, so that time never runs backwards across pieces or fills
// and no gap between them exceeds a unit of rounding.
#include "support/filter_rig.h"
#include "support/units.h"
#include "support/watchdog.h"

namespace {

class SplitRate : public FilterRigTest {};

// 22.05 kHz 16-bit stereo: an eighth of a second holds 2756 whole frames,
// 1,249,886 units, split in two pieces of 1378 frames (624,943 units each).
TEST_F(SplitRate, PiecesTileTheScaledInterval) {
    for (double rate : {1.0, 1.5, 2.0, 3.0}) {
        SCOPED_TRACE(rate);
        CWatchdog watchdog("split pieces at a seeking rate");
        Make([](TestEngineConfig& cfg) {
            cfg.sampleRate = 22050;
            cfg.lengthFrames = 22050;
        });
        if (rate != 1.0) {
            ASSERT_EQ(MediaSeeking()->SetRate(rate), S_OK);
        }
        ASSERT_EQ(Connect(), S_OK);
        ASSERT_EQ(Pause(), S_OK);
        ASSERT_TRUE(WaitForEndOfStream());
        ASSERT_EQ(Stop(), S_OK);
        const std::vector<SinkEvent> got = Samples();
        ASSERT_GT(got.size(), 2u);
        EXPECT_EQ(got[0].tStart, 0);
        uint64_t frames = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            const SinkEvent& e = got[i];
            const REFERENCE_TIME length =
                REFERENCE_TIME(e.bytes.size() / 4) * kUnitsPerSecond / 22050;
            // Each piece lasts its frames' time over the rate, to a unit.
            EXPECT_NEAR(double(e.tStop - e.tStart), double(length) / rate, 1.0) << "piece " << i;
            if (i > 0) {
                EXPECT_GE(e.tStart, got[i - 1].tStop)
                    << "piece " << i << " overlaps the one before";
                EXPECT_LE(e.tStart - got[i - 1].tStop, 1) << "piece " << i << " leaves a gap";
            }
            frames += e.bytes.size() / 4;
        }
        EXPECT_EQ(frames, 22050u);
        Finish();
    }
}

} // namespace
