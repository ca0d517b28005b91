// The stop that every setup leaves at the source's end (its duration): a DSS
// block that crosses it is trimmed exactly as at a stop set there by hand,
// while the PCM frame that the truncated duration lies in still plays.
#include "stream/play_support.h"

namespace {

using namespace play_test;

class DefaultStop : public PlayFixture {};

// 8 kHz mono DSS of 0.74 s in blocks of 10 frames of 256 samples (0.32 s):
// the third block crosses the end with 1760 samples beyond it, which round
// to 7 frames, and keeps 3 (768 samples, 960,000 units).
TEST_F(DefaultStop, DssBlockCrossingTheEndIsTrimmed) {
    const struct {
        const char* what;
        LONGLONG lengthFrames;
        REFERENCE_TIME stop; // 0: the one setup left
        BYTE framesKept;     // of the crossing block
    } cases[] = {
        {"the stop setup leaves at the end", 5920, 0, 3},
        {"the same stop set by hand on a longer source", 8000, 7400000, 3},
        // A stop beyond the duration measured at connection is the host's
        // and is honoured: one a unit above it, as a host that rounds up
        // sets, and one well past it.
        {"a stop a unit past the end", 5920, 7400001, 3},
        {"a stop at 0.8 s past the end", 5920, 8000000, 5},
    };
    const std::vector<BYTE> block = DssBlock(10);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make([&](TestEngineConfig& cfg) {
            SetDssSource(cfg, c.lengthFrames);
            cfg.codedChunks = std::vector<CodedChunk>(4, CodedChunk{block, 5120.0, TRUE});
        });
        if (c.stop != 0) {
            Probe::Stop(S()) = c.stop;
        }
        EXPECT_EQ(Probe::Stop(S()), c.stop != 0 ? c.stop : 7400000);
        ASSERT_EQ(Probe::StartPlay(S()), S_OK);
        for (int i = 0; i < 2; ++i) {
            CFakeSample sample(16000);
            ASSERT_EQ(Probe::Fill(S(), &sample), S_OK);
            EXPECT_EQ(sample.Data(), block) << "block " << i << " lies before the stop";
        }
        CFakeSample crossing(16000);
        ASSERT_EQ(Probe::Fill(S(), &crossing), S_OK);
        std::vector<BYTE> trimmed = block;
        trimmed[2] = c.framesKept;
        EXPECT_EQ(crossing.Data(), trimmed);
        // 256 samples a frame at 8 kHz: 320,000 units each.
        EXPECT_EQ(Probe::SampleDuration(S()), 320000 * c.framesKept);
        CFakeSample after(16000);
        EXPECT_EQ(Probe::Fill(S(), &after), S_FALSE) << "the stop was reached";
        Finish();
    }
}

// 44.1 kHz: 1000 frames last 226,757.3 units, truncated to 226,757, which
// holds only 999 whole frames. The read at the end still asks for the
// thousandth, and nothing after it.
TEST_F(DefaultStop, PcmReadAtTheEndAsksForTheLastFrame) {
    Make([](TestEngineConfig& cfg) {
        cfg.sampleRate = 44100;
        cfg.lengthFrames = 1000;
    });
    ASSERT_EQ(Probe::Stop(S()), 226757);
    ASSERT_EQ(Probe::StartPlay(S()), S_OK);
    m_pEngine->ClearCalls();
    CFakeSample sample(44100 / 8 * 4);
    ASSERT_EQ(Probe::Fill(S(), &sample), S_OK);
    EXPECT_EQ(sample.m_lActual, 4000);
    CFakeSample after(44100 / 8 * 4);
    EXPECT_EQ(Probe::Fill(S(), &after), S_FALSE);
    EXPECT_EQ(m_pEngine->CountCalls("Read(4000)"), 1u);
    EXPECT_EQ(m_pEngine->CountCalls("Read(0)"), 1u);
    EXPECT_EQ(m_pEngine->CountCalls("Read("), 2u);
}

} // namespace
