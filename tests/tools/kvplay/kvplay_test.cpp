/*
 * Runs kvplay end to end on its default pipeline and compares what comes out with bytes worked out
 * separately. A typical test writes a small input into the temp folder, runs kvplay on it through
 * RunKvplay and checks the exit code, the summary text and the output file; tests that need time
 * stamps or piece records use RunInside, which returns the RunResult and the file's data. Expected
 * audio is the input's own ramp, cut or interleaved by hand, or for the demo session a direct
 * render of the engine's mix. Exit codes are checked as well: 0 for a finished run, 1 for bad
 * input or options, 3 when there is no audio device.
 */
#include "kvplay/kvplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "refengine/core/byte_order.h"
#include "refengine/core/dss_file.h"
#include "kvplay_fixture.h"
#include "kvplay/session.h"
#include "refengine/core/wav_file.h"
#include "refengine/core/wma_file.h"

using namespace KvRef;
using namespace KvPlayTest;

namespace {

// Without input files kvplay plays its demo session. The expected bytes come from building that
// session from empty options and rendering its whole mix in one call, so the pieces the filter
// delivers must join up, with no gap or overlap, to what the engine renders at once.
TEST(Kvplay, TheDemoSessionPlaysThroughTheFilterBitExactly) {
    std::string out = Temp("demo.wav");
    Outcome o = RunKvplay({"--out", out});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("media type:    IEEE float 32-bit 2 ch 44100 Hz"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("end of stream: yes"), std::string::npos) << o.out;
    WavImage got = ReadWav(out);
    KvPlay::Options demo = KvPlay::ParseOptions({});
    CKvRefEngine* e = KvPlay::BuildSession(demo);
    auto mix = e->MixSnapshot();
    // A frame is 8 bytes: two channels of 32-bit float, the media type checked above. A demo
    // session of another format needs another factor here.
    std::vector<uint8_t> expected(static_cast<size_t>(mix->LengthFrames()) * 8);
    mix->Render(0, static_cast<uint32_t>(mix->LengthFrames()), expected.data());
    e->Release();
    EXPECT_EQ(got.data, expected);
    std::remove(out.c_str());
}

TEST(Kvplay, EveryWavFlavourComesBackBitExactWithThePinsFormat) {
    // The pin asks the allocator to align buffers to a frame; allocators
    // align to powers of two only, so frames of 6 or 12 bytes may be refused
    // at commit. kvplay must then say so in one line rather than wait.
    const struct {
        const char* label;
        PcmFormat format;
        // Whether the output must carry the extensible form of the format. In this table that
        // holds for more than two channels and for 24-bit samples; the other mono and stereo rows
        // keep the plain form.
        bool extensibleOut;
    } cases[] = {
        {"u8 mono", IntFormat(22050, 8, 1), false},
        {"s16 stereo", IntFormat(44100, 16, 2), false},
        {"f32 mono", FloatFormat(32000, 1), false},
        {"s16 quad", IntFormat(48000, 16, 4), true},
        {"f32 quad", FloatFormat(44100, 4), true},
        {"s16 7.1", IntFormat(48000, 16, 8), true},
        {"s24 stereo", IntFormat(48000, 24, 2), true},
        {"s16 5.1", IntFormat(48000, 16, 6), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        PcmFormat f = c.format;
        // Half a second of a byte ramp (a length whole in 100 ns units);
        // float samples are kept small and exact.
        std::vector<uint8_t> data(size_t{f.BlockAlignBytes()} * (f.samplesPerSec / 2));
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i * 7);
            // In little-endian floats byte 3 holds the sign and most of the exponent. 0x3C there
            // keeps every sample between 1/128 and 1/32, whatever the ramp puts in the lower
            // bytes, so no NaN, infinity or denormal can arise.
            if (f.kind == SampleKind::Float && i % 4 == 3) {
                data[i] = 0x3C;
            }
        }
        std::string in = Temp("flavour.wav"), out = Temp("flavour-out.wav");
        WriteFileBytes(in, BuildWav(f, data.data(), data.size()));
        Outcome o = RunKvplay({in, "--out", out});
        // Every row has to play, the 6-byte and 12-byte frames included. A failed ASSERT leaves
        // the whole test, so the rows after it are not run.
        ASSERT_EQ(o.exitCode, 0) << o.err;
        WavImage got = ReadWav(out);
        EXPECT_EQ(got.data, data);
        // Equal bytes could still sit under a wrong header, hence channels, sample width and kind
        // are compared too.
        EXPECT_EQ(got.format.channels, f.channels);
        EXPECT_EQ(got.format.bitsPerSample, f.bitsPerSample);
        EXPECT_EQ(got.format.kind, f.kind);
        EXPECT_EQ(got.format.extensible, c.extensibleOut);
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
}

TEST(Kvplay, SeekStopAndSelectionCutTheOutputToTheFrame) {
    // 16-bit mono at 8 kHz, 2 s.
    std::string in = Temp("seek.wav"), out = Temp("seek-out.wav");
    std::vector<uint8_t> data = Ramp16(16000, 1);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), data.data(), data.size()));
    const struct {
        std::vector<std::string> args;
        // The part of the input expected back, in frames at 8 kHz: 0.5 s to 1.25 s is frames 4000
        // to 10000, so 6000 frames. The second number of --selection is an end, not a length:
        // 0.25:1 runs from frame 2000 to 8000, again 6000 frames.
        size_t firstFrame, frames;
    } cases[] = {
        {{"--start", "0.5", "--stop", "1.25"}, 4000, 6000},
        {{"--start", "1.5"}, 12000, 4000},
        {{"--stop", "0.3"}, 0, 2400},
        {{"--selection", "0.25:1"}, 2000, 6000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {in, "--out", out});
        Outcome o = RunKvplay(args);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        WavImage got = ReadWav(out);
        // Frames are 2 bytes here, so both bounds are doubled to index the byte vector; a cut one
        // frame off shows as a mismatch, because neighbouring ramp values differ by 37.
        EXPECT_EQ(got.data, std::vector<uint8_t>(data.begin() + 2 * c.firstFrame,
                                                 data.begin() + 2 * (c.firstFrame + c.frames)));
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(Kvplay, OffsetsMutesAndStackingReachTheOutput) {
    std::string a = Temp("a.wav"), b = Temp("b.wav"), out = Temp("mix-out.wav");
    // Track a lasts 800 frames. Track b has 400 and is moved by 0.05 s, 400 frames at 8 kHz, so
    // both end at frame 800 and the mix is no longer than a.
    std::vector<uint8_t> da = Ramp16(800, 1), db = Ramp16(400, 2);
    WriteFileBytes(a, BuildWav(IntFormat(8000, 16, 1), da.data(), da.size()));
    WriteFileBytes(b, BuildWav(IntFormat(8000, 16, 2), db.data(), db.size()));
    // Tracks a, a again and b, stacked: channels 0, 1 and 2-3.
    Outcome o = RunKvplay({a, a, b, "--offset", "3:0.05", "--mute", "1", "--out", out});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    WavImage got = ReadWav(out);
    ASSERT_EQ(got.format.channels, 4);
    // Track 1 muted: channel 0 silent; track 3 starts at frame 400.
    ASSERT_EQ(got.data.size(), 800u * 8);
    // Starting from zeros covers the silent parts: channel 0 throughout, and channels 2 and 3
    // before frame 400. An output frame is 8 bytes, four 16-bit channels.
    std::vector<uint8_t> expected(800 * 8, 0);
    for (size_t f = 0; f < 800; ++f) {
        // Channel 1 lies at byte 2 of each output frame: for f = 1, source bytes 2 and 3 go to
        // bytes 10 and 11.
        std::copy(da.begin() + 2 * f, da.begin() + 2 * f + 2, expected.begin() + f * 8 + 2);
    }
    for (size_t f = 0; f < 400; ++f) {
        // The stereo pair fills bytes 4 to 7 of a frame, 400 frames late: its first frame lands at
        // byte 400 * 8 + 4 = 3204.
        std::copy(db.begin() + 4 * f, db.begin() + 4 * f + 4, expected.begin() + (400 + f) * 8 + 4);
    }
    EXPECT_EQ(got.data, expected);
    // Mixed instead: every track into the stereo pair, the mono ones into
    // both channels; only the track 2 ramp is heard before frame 400.
    o = RunKvplay({a, a, b, "--offset", "3:0.05", "--mute", "1", "--widest", "--out", out});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    got = ReadWav(out);
    ASSERT_EQ(got.format.channels, 2);
    EXPECT_TRUE(std::equal(got.data.begin(), got.data.begin() + 4,
                           std::vector<uint8_t>{da[0], da[1], da[0], da[1]}.begin()));
    std::remove(a.c_str());
    std::remove(b.c_str());
    std::remove(out.c_str());
}

// Runs the same one-second file with and without --rate 2 and compares the pieces pairwise. The
// audio bytes must stay the same; only the stamps shrink.
TEST(Kvplay, ASeekingRateScalesTheTimeStampsOnly) {
    std::string in = Temp("rate.wav");
    std::vector<uint8_t> data = Ramp16(8000, 2);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 2), data.data(), data.size()));
    // RunInside does not add --quiet as RunKvplay does, so the tests pass it themselves.
    InsideRun plain = RunInside({in, "--quiet"});
    InsideRun fast = RunInside({in, "--rate", "2", "--quiet"});
    ASSERT_EQ(plain.exitCode, 0) << plain.error;
    ASSERT_EQ(fast.exitCode, 0) << fast.error;
    EXPECT_EQ(fast.data, data);
    ASSERT_FALSE(fast.pieces.empty());
    // Eighth-second samples go out as two sixteenth-second pieces. The
    // rate divides each sample's start and each piece's length: the pieces
    // tile the sample's scaled interval.
    ASSERT_EQ(plain.pieces.size(), 16u);
    ASSERT_EQ(fast.pieces.size(), 16u);
    EXPECT_EQ(plain.pieces.back().rtStop, 10000000);
    // Steps by two because each pair of pieces is one sample. Times are in 100 ns units: a piece
    // of a sixteenth of a second is 625000, halved to 312500. The second sample starts at 1250000
    // in the plain run and at 625000 in the fast one, and its second piece at 937500.
    for (size_t i = 0; i < 16; i += 2) {
        EXPECT_EQ(fast.pieces[i].rtStart, plain.pieces[i].rtStart / 2) << i;
        EXPECT_EQ(fast.pieces[i + 1].rtStart - fast.pieces[i].rtStart, 312500) << i;
        EXPECT_EQ(fast.pieces[i + 1].rtStart, fast.pieces[i].rtStop) << i;
    }
    EXPECT_TRUE(fast.pieces.front().bDiscontinuity);

    // A rate of 0.5 is refused as a bad option, with the option named in the message.
    Outcome slow = RunKvplay({in, "--rate", "0.5", "--null"});
    EXPECT_EQ(slow.exitCode, 1);
    EXPECT_NE(slow.err.find("--rate"), std::string::npos) << slow.err;
    std::remove(in.c_str());
}

TEST(Kvplay, DssPassThroughEndsAtATrimmedBlock) {
    std::string in = Temp("memo.dss"), out = Temp("memo-out.dss");
    KvPlay::WriteSyntheticDss(in);
    std::vector<uint8_t> source = ReadFileBytes(in);
    // Blocks of 4 frames of 240 samples, 120 ms each. The stop at 1.0 s lies
    // 40 ms into block 8: its 80 ms beyond (640 samples, 2.67 frames) round
    // to 3 frames, so block 8 keeps 1 frame.
    Outcome o = RunKvplay({in, "--stop", "1.0", "--out", out});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    std::vector<uint8_t> got = ReadFileBytes(out);
    ASSERT_EQ(got.size(), 9u * kDssBlockBytes);
    // Pass-through writes bare blocks without the file header, so the comparison starts behind the
    // source's header. Blocks 0 to 7 cover 960 ms and must be untouched.
    const uint8_t* blocks = source.data() + kDssFileHeaderBytes;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 8 * kDssBlockBytes, blocks));
    const uint8_t* last = got.data() + 8 * kDssBlockBytes;
    EXPECT_EQ(last[2], 1);
    EXPECT_EQ(last[5], 0xFF);
    // Only bytes 2 (the frame count) and 5 are rewritten in the trimmed block. The rest must equal
    // the source, so the data of the dropped frames stays in place and the block keeps its size.
    for (uint32_t i = 0; i < kDssBlockBytes; ++i) {
        if (i != 2 && i != 5) {
            ASSERT_EQ(last[i], blocks[8 * kDssBlockBytes + i]) << i;
        }
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(Kvplay, WmaPassThroughDeliversEveryPacket) {
    std::string in = Temp("song.wma"), out = Temp("song-out.wma");
    KvPlay::WriteSyntheticWma(in);
    std::vector<uint8_t> source = ReadFileBytes(in);
    Outcome o = RunKvplay({in, "--out", out});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_NE(o.out.find("coded, format tag 0xFFFF, 2 ch 44100 Hz"), std::string::npos) << o.out;
    // As with DSS, the output is the packets alone: the source from the end of its header to the
    // end of the file.
    EXPECT_EQ(ReadFileBytes(out),
              std::vector<uint8_t>(source.begin() + kWmaHeaderBytes, source.end()));
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// Counts matches by moving on one character after each hit, so overlapping ones count too: "aa" is
// found twice in "aaa". The unnamed namespace keeps it apart from the helper of the same name in
// kvplay_mf_test.cpp.
size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(Kvplay, TheTimelineDrawsEverySampleTheRunDelivered) {
    // The demo mix (a waveform overview) and DSS pass-through (bytes per
    // sample), each compared with the summary's count of pieces.
    std::string dss = Temp("timeline.dss");
    KvPlay::WriteSyntheticDss(dss);
    const struct {
        std::vector<std::string> args;
        const char* overview;
    } cases[] = {
        {{"--out", Temp("timeline.wav")}, "class=\"waveform\""},
        {{dss, "--null"}, "class=\"bytes\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overview);
        std::string svgPath = Temp("timeline.svg");
        // Removed first, so that a drawing left by an earlier run cannot pass for this one.
        std::remove(svgPath.c_str());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--timeline", svgPath});
        Outcome o = RunKvplay(args);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_NE(o.out.find("timeline:      " + svgPath), std::string::npos) << o.out;
        std::vector<uint8_t> bytes = ReadFileBytes(svgPath);
        std::string svg(bytes.begin(), bytes.end());
        ASSERT_EQ(svg.rfind("<svg", 0), 0u);
        size_t at = o.out.find("delivered:     ");
        ASSERT_NE(at, std::string::npos) << o.out;
        // The label with its padding is 15 characters long, and stoul stops at the first character
        // after the number.
        size_t pieces = std::stoul(o.out.substr(at + 15));
        EXPECT_GT(pieces, 1u);
        // The pattern leaves the class attribute open, so a piece line with further class names is
        // counted as well.
        EXPECT_EQ(CountOf(svg, "<line class=\"piece"), pieces);
        EXPECT_EQ(CountOf(svg, "<line class=\"end-of-stream\""), 1u);
        EXPECT_GE(CountOf(svg, "<line class=\"discontinuity\""), 1u); // the first sample
        EXPECT_NE(svg.find(c.overview), std::string::npos);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
        std::remove(svgPath.c_str());
    }
    std::remove(dss.c_str());
    std::remove(Temp("timeline.wav").c_str());
}

TEST(Kvplay, BadInputGivesOneClearLineAndANonZeroExit) {
    std::string garbage = Temp("garbage.wav"), other = Temp("48k.wav"), good = Temp("44k.wav");
    WriteFileBytes(garbage, {1, 2, 3, 4});
    std::vector<uint8_t> d = Ramp16(10, 1);
    WriteFileBytes(other, BuildWav(IntFormat(48000, 16, 1), d.data(), d.size()));
    WriteFileBytes(good, BuildWav(IntFormat(44100, 16, 1), d.data(), d.size()));
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    } cases[] = {
        {{Temp("missing.wav")}, 1, Temp("missing.wav") + ": cannot be opened"},
        {{garbage}, 1, garbage + ": not a WAV file"},
        {{good, other}, 1, other + ": sample rate 48000 Hz differs"},
        {{"--frobnicate"}, 1, "--frobnicate: unknown option"},
        {{good, "--mute", "9"}, 1, "track 9: no such track"},
        {{good, "--start", "soon"}, 1, "--start: 'soon' is not a number"},
        {{good, "--out", Temp("no/such/dir/x.wav")}, 1, "cannot be created"},
        {{good, "--null", "--timeline", Temp("no/such/dir/x.svg")}, 1, "x.svg: cannot be created"},
        {{good, "--play", "--timeline", Temp("t.svg")}, 1, "--timeline: cannot draw a --play"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each message must start with the program's name, contain the expected text and hold
        // exactly one newline. The --play row expects 1, not the 3 of a missing device, so its
        // result does not depend on the machine's audio.
        Outcome o = RunKvplay(c.args);
        EXPECT_EQ(o.exitCode, c.exitCode);
        EXPECT_EQ(o.err.rfind("kvplay: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    std::remove(garbage.c_str());
    std::remove(other.c_str());
    std::remove(good.c_str());
}

TEST(Kvplay, PlayingSaysClearlyWhenThereIsNoAudioDevice) {
    std::string in = Temp("play.wav");
    std::vector<uint8_t> d = Ramp16(800, 2);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 2), d.data(), d.size()));
    Outcome o = RunKvplay({in, "--play"});
    // Both outcomes pass, since the machine may or may not have a device: either the stream plays
    // to its end, or the run exits with 3 and says why.
    if (o.exitCode == 0) {
        EXPECT_NE(o.out.find("end of stream: yes"), std::string::npos) << o.out;
    } else {
        EXPECT_EQ(o.exitCode, 3) << o.err;
        EXPECT_NE(o.err.find("no audio device"), std::string::npos) << o.err;
    }
    std::remove(in.c_str());
}

} // namespace

// A run that writes nothing keeps counts, not a record per piece: its
// memory does not grow with the length of the run.
TEST(Kvplay, NullRunKeepsTotalsOnly) {
    std::string in = Temp("null.wav");
    std::vector<uint8_t> data = Ramp16(8000, 2);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 2), data.data(), data.size()));
    // Without --null the sink is a file, so this run keeps its pieces and serves as the reference
    // for the totals.
    InsideRun kept = RunInside({in, "--quiet"});
    InsideRun null = RunInside({in, "--null", "--quiet"});
    ASSERT_EQ(kept.exitCode, 0) << kept.error;
    ASSERT_EQ(null.exitCode, 0) << null.error;
    EXPECT_TRUE(null.pieces.empty());
    EXPECT_TRUE(null.data.empty());
    EXPECT_EQ(null.totals.count, kept.pieces.size());
    EXPECT_EQ(null.totals.bytes, data.size());
    EXPECT_EQ(null.totals.last.rtStop, kept.pieces.back().rtStop);
    // The run is short enough that no pieces are merged, so the record and the count agree.
    EXPECT_EQ(kept.totals.count, kept.pieces.size());
    std::remove(in.c_str());
}

// A run of more pieces than the record keeps: neighbours are merged, so the
// record stays bounded while still covering every delivered byte, from the
// first time stamp to the last.
TEST(Kvplay, TheRecordOfALongRunStaysBoundedAndCoversEveryByte) {
    std::string in = Temp("long.wav");
    // 560000 frames at 8 frames a buffer make 70000 buffers, meant to exceed kMaxPieces; the
    // ASSERT_GT below fails if that limit is raised past the count.
    std::vector<uint8_t> data = Ramp16(8000 * 70, 1); // 70 s in 1 ms buffers
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), data.data(), data.size()));
    InsideRun r = RunInside({in, "--buffer-ms", "1", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.error;
    EXPECT_EQ(r.data, data);
    ASSERT_GT(r.totals.count, KvPlay::CSampleRecorder::kMaxPieces);
    EXPECT_LE(r.pieces.size(), KvPlay::CSampleRecorder::kMaxPieces);
    // The lower bound guards against merging more than needed, which would leave a record too
    // coarse to be useful.
    EXPECT_GE(r.pieces.size(), KvPlay::CSampleRecorder::kMaxPieces / 2);
    int64_t bytes = 0;
    for (const KvPlay::Piece& p : r.pieces) {
        ASSERT_GT(p.rtStop, p.rtStart);
        // Merged pieces must add up their byte counts; a piece lost or counted twice would shift
        // this sum away from the totals.
        bytes += p.cbData;
    }
    EXPECT_EQ(static_cast<uint64_t>(bytes), r.totals.bytes);
    EXPECT_EQ(r.pieces.front().rtStart, 0);
    EXPECT_TRUE(r.pieces.front().bDiscontinuity);
    EXPECT_EQ(r.pieces.back().rtStop, r.totals.last.rtStop);
    EXPECT_EQ(r.totals.last.rtStop, 700000000);
    std::remove(in.c_str());
}
