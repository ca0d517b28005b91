// The x86 DLL's results do not depend on the x87 precision its host has set:
// mingw's start-up code leaves 64 bits, MSVC's 53, and a host may set 24.
// The same sources played through the real DLL in Wine's graph with the
// host thread at each precision give the same allocator sizes, pieces and
// time stamps. Built for i686 only: x64 has no x87 precision control.
#include "support/com_held.h"
#include "support/test_engine.h"
#include "wine/support/wine_graph.h"

#include <float.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The precision bits (8 and 9) of the x87 control word.
unsigned X87Precision() {
    unsigned short cw = 0;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return (cw >> 8) & 3u;
}

struct Piece {
    REFERENCE_TIME start;
    REFERENCE_TIME stop;
    size_t size;
    bool operator==(const Piece& o) const {
        return start == o.start && stop == o.stop && size == o.size;
    }
};

struct Recorded {
    ALLOCATOR_PROPERTIES props = {};
    std::vector<Piece> pieces;
};

struct Source {
    const char* what;
    int bits;
    int channels;
    int rate;
    LONG bufferMs; // 0: the filter's default
    double seekRate;
};

// Plays the source once with the calling thread's x87 precision set to
// `precision` (_PC_24, _PC_53 or _PC_64) from before the filter is created
// until the graph is gone.
void PlayAtPrecision(const Source& s, unsigned precision, Recorded* pRun) {
    const unsigned saved = _controlfp(0, 0);
    _controlfp(precision, _MCW_PC);
    TestEngineConfig config;
    config.bitsPerSample = s.bits;
    config.channels = s.channels;
    config.sampleRate = s.rate;
    config.lengthFrames = s.rate * 3 / 2 + 7;
    CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create(config));
    {
        CWineGraph g;
        ASSERT_EQ(g.Create(pEngine->Unknown()), S_OK);
        if (s.bufferMs != 0) {
            ASSERT_EQ(g.Reader()->SetBufferDuration(s.bufferMs), S_OK);
        }
        ASSERT_EQ(g.ConnectDirect(), S_OK);
        ASSERT_EQ(g.RemoveClock(), S_OK);
        if (s.seekRate != 1.0) {
            ASSERT_EQ(g.Seeking()->SetRate(s.seekRate), S_OK);
        }
        CComRef<IMemAllocator> pAllocator = g.GrabberAllocator();
        ASSERT_NE(pAllocator, nullptr);
        EXPECT_EQ(pAllocator->GetProperties(&pRun->props), S_OK);
        pAllocator.Reset();
        // Still the precision asked for: nothing on the way reset it.
        EXPECT_EQ(_controlfp(0, 0) & _MCW_PC, precision);
        EXPECT_EQ(g.RunToCompletion(60000), EC_COMPLETE);
        for (const GrabbedSample& sample : g.Samples()) {
            pRun->pieces.push_back({sample.start, sample.stop, sample.bytes.size()});
        }
    }
    EXPECT_EQ(ReleaseHeld(pEngine), 0u);
    _controlfp(saved, _MCW_PC);
}

TEST(X87Precision, HostPrecisionChangesNoResult) {
    // Buffer sizes from a duration in milliseconds, and durations and time
    // stamps from frames, are where extended or shortened precision would
    // round differently: 1 ms at 8 kHz is 8 bytes only when the arithmetic
    // is double.
    const Source sources[] = {
        {"8 kHz mono 8-bit, 1 ms buffers", 8, 1, 8000, 1, 1.0},
        {"44.1 kHz stereo 16-bit, 33 ms buffers", 16, 2, 44100, 33, 1.0},
        {"22.05 kHz mono 16-bit, default buffers", 16, 1, 22050, 0, 1.0},
        {"48 kHz 5.1 float, 7 ms buffers, seeking rate 1.7", 32, 6, 48000, 7, 1.7},
    };
    const struct {
        unsigned control;
        const char* what;
    } precisions[] = {{_PC_64, "64-bit"}, {_PC_53, "53-bit"}, {_PC_24, "24-bit"}};
    for (const Source& s : sources) {
        SCOPED_TRACE(s.what);
        Recorded reference;
        for (const auto& p : precisions) {
            SCOPED_TRACE(p.what);
            Recorded run;
            PlayAtPrecision(s, p.control, &run);
            if (p.control == _PC_64) {
                reference = run;
                ASSERT_FALSE(reference.pieces.empty());
                continue;
            }
            EXPECT_EQ(run.props.cbBuffer, reference.props.cbBuffer);
            EXPECT_EQ(run.props.cBuffers, reference.props.cBuffers);
            EXPECT_EQ(run.props.cbAlign, reference.props.cbAlign);
            ASSERT_EQ(run.pieces.size(), reference.pieces.size());
            for (size_t i = 0; i < run.pieces.size(); ++i) {
                ASSERT_TRUE(run.pieces[i] == reference.pieces[i])
                    << "piece " << i << ": " << run.pieces[i].start << ".." << run.pieces[i].stop
                    << ", " << run.pieces[i].size << " bytes; at 64-bit precision "
                    << reference.pieces[i].start << ".." << reference.pieces[i].stop << ", "
                    << reference.pieces[i].size << " bytes";
            }
        }
    }
    EXPECT_EQ(X87Precision(), 3u) << "the test left the precision changed";
}

} // namespace
