#include "kvplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>

#include "byte_order.h"
#include "dss_file.h"
#include "graph_run.h"
#include "output_file.h"
#include "read_back.h"
#include "session.h"
#include "wav_file.h"
#include "wma_file.h"

using namespace KvRef;

namespace {

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

// Runs body on its own thread under a watchdog: a hung graph fails the test
// instead of stalling it.
template <class F> auto WithWatchdog(F body) {
    auto f = std::async(std::launch::async, body);
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "kvplay did not finish";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return f.get();
}

Outcome RunKvplay(std::vector<std::string> args) {
    args.push_back("--quiet");
    return WithWatchdog([args] {
        std::ostringstream out, err;
        Outcome o;
        o.exitCode = KvPlay::KvPlayMain(args, out, err, false);
        o.out = out.str();
        o.err = err.str();
        return o;
    });
}

std::string Temp(const std::string& name) {
    return testing::TempDir() + "kvplay_" + name;
}

WavImage ReadWav(const std::string& path) {
    std::vector<uint8_t> bytes = ReadBack(path);
    return ParseWav(bytes.data(), bytes.size(), path);
}

// The same run, looked at from inside: every piece with its time stamps,
// and the data of the output file when the sink is a file.
struct InsideRun : KvPlay::RunResult {
    std::vector<uint8_t> data;
};

InsideRun RunInside(const std::vector<std::string>& args) {
    return WithWatchdog([args] {
        KvPlay::Options o = KvPlay::ParseOptions(args);
        if (o.sink == KvPlay::SinkKind::File) {
            o.outPath = Temp("inside.wav");
        }
        CKvRefEngine* e = KvPlay::BuildSession(o);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        std::ostringstream progress;
        InsideRun r;
        {
            std::unique_ptr<KvPlay::COutputFile> out;
            if (o.sink == KvPlay::SinkKind::File) {
                out = std::make_unique<KvPlay::COutputFile>(o.outPath);
            }
            static_cast<KvPlay::RunResult&>(r) = KvPlay::RunGraph(o, e, out.get(), progress, false);
            if (out) {
                out->Finish();
                r.data = ReadWav(o.outPath).data;
                std::remove(o.outPath.c_str());
            }
        }
        CoUninitialize();
        e->Release();
        return r;
    });
}

std::vector<uint8_t> Ramp16(uint32_t frames, uint16_t channels) {
    std::vector<uint8_t> d;
    for (uint32_t i = 0; i < frames * channels; ++i) {
        AppendLe16(d, (i * 37u) & 0xFFFF);
    }
    return d;
}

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
            if (f.kind == SampleKind::Float && i % 4 == 3) {
                data[i] = 0x3C;
            }
        }
        std::string in = Temp("flavour.wav"), out = Temp("flavour-out.wav");
        WriteFileBytes(in, BuildWav(f, data.data(), data.size()));
        Outcome o = RunKvplay({in, "--out", out});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        WavImage got = ReadWav(out);
        EXPECT_EQ(got.data, data);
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
        EXPECT_EQ(got.data, std::vector<uint8_t>(data.begin() + 2 * c.firstFrame,
                                                 data.begin() + 2 * (c.firstFrame + c.frames)));
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(Kvplay, OffsetsMutesAndStackingReachTheOutput) {
    std::string a = Temp("a.wav"), b = Temp("b.wav"), out = Temp("mix-out.wav");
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
    std::vector<uint8_t> expected(800 * 8, 0);
    for (size_t f = 0; f < 800; ++f) {
        std::copy(da.begin() + 2 * f, da.begin() + 2 * f + 2, expected.begin() + f * 8 + 2);
    }
    for (size_t f = 0; f < 400; ++f) {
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

TEST(Kvplay, ASeekingRateScalesTheTimeStampsOnly) {
    std::string in = Temp("rate.wav");
    std::vector<uint8_t> data = Ramp16(8000, 2);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 2), data.data(), data.size()));
    InsideRun plain = RunInside({in, "--quiet"});
    InsideRun fast = RunInside({in, "--rate", "2", "--quiet"});
    ASSERT_EQ(plain.exitCode, 0) << plain.error;
    ASSERT_EQ(fast.exitCode, 0) << fast.error;
    EXPECT_EQ(fast.data, data);
    ASSERT_FALSE(fast.pieces.empty());
    // Eighth-second samples go out as two sixteenth-second pieces. The
    // rate divides each sample's start; the pieces within a sample keep
    // their unscaled length.
    ASSERT_EQ(plain.pieces.size(), 16u);
    ASSERT_EQ(fast.pieces.size(), 16u);
    EXPECT_EQ(plain.pieces.back().rtStop, 10000000);
    for (size_t i = 0; i < 16; i += 2) {
        EXPECT_EQ(fast.pieces[i].rtStart, plain.pieces[i].rtStart / 2) << i;
        EXPECT_EQ(fast.pieces[i + 1].rtStart - fast.pieces[i].rtStart, 625000) << i;
    }
    EXPECT_TRUE(fast.pieces.front().bDiscontinuity);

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
    const uint8_t* blocks = source.data() + kDssFileHeaderBytes;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 8 * kDssBlockBytes, blocks));
    const uint8_t* last = got.data() + 8 * kDssBlockBytes;
    EXPECT_EQ(last[2], 1);
    EXPECT_EQ(last[5], 0xFF);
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
    EXPECT_EQ(ReadFileBytes(out),
              std::vector<uint8_t>(source.begin() + kWmaHeaderBytes, source.end()));
    std::remove(in.c_str());
    std::remove(out.c_str());
}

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
        size_t pieces = std::stoul(o.out.substr(at + 15));
        EXPECT_GT(pieces, 1u);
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

bool Exists(const std::string& path) {
    FILE* f = KvPlay::OpenFile(path, L"rb");
    if (f != nullptr) {
        std::fclose(f);
    }
    return f != nullptr;
}

TEST(Kvplay, EveryNumericOptionIsCheckedBeforeAnythingIsWritten) {
    // A one-second 8 kHz file; each value is refused in one line with exit
    // 1, and the output file is never created.
    std::string in = Temp("numbers.wav"), out = Temp("numbers-out.wav");
    std::vector<uint8_t> d = Ramp16(8000, 1);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--start", "-5"}, "--start: -5 is negative"},
        {{"--stop", "-5"}, "--stop: -5 is negative"},
        {{"--start", "nan"}, "--start: 'nan' is not a finite number"},
        {{"--start", "1e12"}, "--start: 1e12 s is beyond the longest position"},
        {{"--stop", "1e308"}, "--stop: 1e308 s is beyond the longest position"},
        {{"--stop", "1e999"}, "--stop: '1e999' is not a finite number"},
        {{"--start", "0.5", "--stop", "0.5"}, "--stop: 0.5 s is not after the start (0.5 s)"},
        {{"--start", "0.5", "--stop", "0.25"}, "--stop: 0.25 s is not after the start"},
        {{"--stop", "0"}, "--stop: 0 s is not after the start (0 s)"},
        {{"--start", "1"}, "--start: 1 s is at or past the end of the session (1 s)"},
        {{"--selection", "0.5:0.25"}, "--selection: 0.25 is not after 0.5"},
        {{"--selection", "2:3"}, "--selection: 2 s is at or past the end of the session"},
        {{"--selection", "0:inf"}, "--selection: 'inf' is not a finite number"},
        {{"--offset", "1:nan"}, "--offset: 'nan' is not a finite number"},
        {{"--offset", "1:-2"}, "--offset: -2 is negative"},
        {{"--offset", "1:192153584101141"}, "--offset: 192153584101141 s is beyond"},
        {{"--rate", "inf"}, "--rate: 'inf' is not a finite number"},
        {{"--rate", "0.5"}, "--rate: 0.5 is not played: the filter takes only rates above 1"},
        {{"--rate", "0"}, "--rate: 0 is not played"},
        {{"--rate", "-2"}, "--rate: -2 is not played"},
        {{"--playback-rate", "0"}, "--playback-rate: 0 is not a playback rate above 0"},
        {{"--playback-rate", "-1"}, "--playback-rate: -1 is not a playback rate above 0"},
        {{"--playback-rate", "1e-50"}, "--playback-rate: 1e-50 is not a playback rate above 0"},
        {{"--playback-rate", "1e300"}, "--playback-rate: 1e300 is not a playback rate above 0"},
        {{"--buffer-ms", "0"}, "--buffer-ms: 0 is outside 1 to 60000 ms"},
        {{"--buffer-ms", "-250"}, "--buffer-ms: -250 is outside 1 to 60000 ms"},
        {{"--buffer-ms", "99999999999"}, "--buffer-ms: 99999999999 is out of range"},
        {{"--mute", "99999999999999999999"}, "--mute: 99999999999999999999 is out of range"},
        {{"--mute", "0"}, "--mute: track numbers start at 1"},
        {{"--reader-param", "1.5"}, "--reader-param: '1.5' is not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {in, "--out", out});
        Outcome o = RunKvplay(args);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err, "kvplay: " + o.err.substr(8)) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(Exists(out));
        std::remove(out.c_str());
    }
    // Rate 1 is normal speed: the same output as no rate at all.
    Outcome o = RunKvplay({in, "--rate", "1", "--out", out});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ReadWav(out).data, d);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(Kvplay, ARunThatDeliversNothingSaysWhyAndFails) {
    std::string in = Temp("nothing.wav"), dss = Temp("nothing.dss"), empty = Temp("zero.dss");
    std::vector<uint8_t> d = Ramp16(8000, 1);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
    KvPlay::WriteSyntheticDss(dss);
    WriteFileBytes(empty, MakeDssFile(2, std::vector<uint8_t>(5, 0)));
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{in, "--playback-rate", "1e-30"}, "--playback-rate 1e-30"},
        {{dss, "--buffer-ms", "1"}, "--buffer-ms 1"},
        {{empty}, "zero.dss"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.push_back("--null");
        Outcome o = RunKvplay(args);
        EXPECT_NE(o.exitCode, 0);
        EXPECT_EQ(o.err.rfind("kvplay: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_EQ(o.out.find("end of stream"), std::string::npos) << o.out;
    }
    std::remove(in.c_str());
    std::remove(dss.c_str());
    std::remove(empty.c_str());
}

TEST(Kvplay, AnOutputThatCannotBeWrittenStopsTheRunAndIsNotReportedWritten) {
    // /dev/full (Z: is the Unix root under Wine) takes no byte; the demo's
    // 1.4 MB fill the output buffer, so the write fails while the graph
    // runs, and the timeline's write fails at the end.
    const struct {
        std::vector<std::string> args;
        std::string path;
    } cases[] = {
        {{"--out", "Z:\\dev\\full"}, "Z:\\dev\\full"},
        {{"--null", "--timeline", "Z:\\dev\\full"}, "Z:\\dev\\full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Outcome o = RunKvplay(c.args);
        EXPECT_EQ(o.exitCode, 5);
        EXPECT_EQ(o.err, "kvplay: " + c.path + ": cannot be written: No space left on device\n");
        EXPECT_EQ(o.out.find("written"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("timeline:"), std::string::npos) << o.out;
    }
}

// The data chunk of a WAV or RF64 file, and whether it was RF64.
std::pair<bool, std::vector<uint8_t>> WavOrRf64Data(const std::vector<uint8_t>& f) {
    bool rf64 = f.size() >= 80 && std::equal(f.begin(), f.begin() + 4, "RF64");
    size_t at = 12;
    uint64_t cbData = 0;
    while (at + 8 <= f.size()) {
        uint64_t cb = LoadLe32(&f[at + 4]);
        if (std::equal(f.begin() + at, f.begin() + at + 4, "ds64")) {
            cbData = LoadLe32(&f[at + 16]) | (uint64_t{LoadLe32(&f[at + 20])} << 32);
        }
        if (std::equal(f.begin() + at, f.begin() + at + 4, "data")) {
            uint64_t n = rf64 ? cbData : cb;
            return {rf64, std::vector<uint8_t>(f.begin() + at + 8, f.begin() + at + 8 + n)};
        }
        at += 8 + cb + (cb & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return {rf64, {}};
}

TEST(Kvplay, TheOutputTurnsRf64WhenItsSizeNoLongerFits) {
    // The RIFF size limit made small: the same run once under it, once over.
    std::string in = Temp("rf64.wav"), out = Temp("rf64-out.wav");
    std::vector<uint8_t> d = Ramp16(8000, 2);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 2), d.data(), d.size()));
    for (uint64_t limit : {uint64_t{0xFFFFFFFF}, uint64_t{d.size()}}) {
        SCOPED_TRACE(limit);
        KvPlay::RunResult r = WithWatchdog([&] {
            KvPlay::Options o = KvPlay::ParseOptions({in, "--out", out, "--quiet"});
            o.riffLimitBytes = limit;
            CKvRefEngine* e = KvPlay::BuildSession(o);
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            std::ostringstream progress;
            KvPlay::COutputFile file(out);
            KvPlay::RunResult run = KvPlay::RunGraph(o, e, &file, progress, false);
            file.Finish();
            CoUninitialize();
            e->Release();
            return run;
        });
        ASSERT_EQ(r.exitCode, 0) << r.error;
        auto [rf64, data] = WavOrRf64Data(ReadFileBytes(out));
        EXPECT_EQ(rf64, limit != 0xFFFFFFFF);
        EXPECT_EQ(data, d);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// kvplay.exe beside the test, started with a UTF-16 command line; its exit
// code.
DWORD RunKvplayExe(const std::wstring& args) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring exe = self;
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"kvplay.exe";
    std::wstring line = L"\"" + exe + L"\" --quiet " + args;
    // Its report is not the test's: it goes nowhere.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi = {};
    BOOL started = CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &si, &pi);
    CloseHandle(nul);
    if (!started) {
        ADD_FAILURE() << "kvplay.exe cannot be started";
        return 0xFFFFFFFF;
    }
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        ADD_FAILURE() << "kvplay.exe did not finish";
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

TEST(Kvplay, PathsInAnyScriptComeThroughTheCommandLine) {
    // Each name for the input track, the output and the timeline, passed to
    // kvplay.exe as UTF-16.
    const wchar_t* names[] = {L"\x041F\x0440\x0438\x043C\x0435\x0440", // Cyrillic
                              L"\x97F3\x58F0",                         // CJK
                              L"\xD83C\xDFB5 take"};                   // emoji
    std::wstring dir = KvPlay::Widen(testing::TempDir());
    std::vector<uint8_t> d = Ramp16(4000, 2);
    std::vector<uint8_t> wavBytes = BuildWav(IntFormat(8000, 16, 2), d.data(), d.size());
    for (const wchar_t* name : names) {
        std::wstring in = dir + name + L" in.wav", wav = dir + name + L".wav",
                     svg = dir + name + L".svg";
        SCOPED_TRACE(KvPlay::Narrow(wav));
        {
            KvPlay::COutputFile file(KvPlay::Narrow(in));
            file.Write(wavBytes.data(), wavBytes.size());
            file.Finish();
        }
        EXPECT_EQ(
            RunKvplayExe(L"\"" + in + L"\" --out \"" + wav + L"\" --timeline \"" + svg + L"\""),
            0u);
        EXPECT_EQ(ReadWav(KvPlay::Narrow(wav)).data, d);
        EXPECT_EQ(ReadBack(KvPlay::Narrow(svg)).size() > 0, true);
        // In-process, the same names as UTF-8.
        Outcome o = RunKvplay({KvPlay::Narrow(in), "--null"});
        EXPECT_EQ(o.exitCode, 0) << o.err;
        _wremove(in.c_str());
        _wremove(wav.c_str());
        _wremove(svg.c_str());
    }
}

TEST(Kvplay, TheEnginesWarningsArePrintedAndThePlayGoesOn) {
    // A recording cut off mid-data: the data chunk claims more than the file.
    std::string in = Temp("cut.wav");
    std::vector<uint8_t> d = Ramp16(800, 1);
    std::vector<uint8_t> bytes = BuildWav(IntFormat(8000, 16, 1), d.data(), d.size());
    bytes.resize(bytes.size() - 400);
    WriteFileBytes(in, bytes);
    Outcome o = RunKvplay({in, "--null"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err.rfind("kvplay: warning: " + in + ": ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_NE(o.out.find("delivered:     "), std::string::npos);
    std::remove(in.c_str());
}

TEST(Kvplay, PlayingSaysClearlyWhenThereIsNoAudioDevice) {
    std::string in = Temp("play.wav");
    std::vector<uint8_t> d = Ramp16(800, 2);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 2), d.data(), d.size()));
    Outcome o = RunKvplay({in, "--play"});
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
    InsideRun kept = RunInside({in, "--quiet"});
    InsideRun null = RunInside({in, "--null", "--quiet"});
    ASSERT_EQ(kept.exitCode, 0) << kept.error;
    ASSERT_EQ(null.exitCode, 0) << null.error;
    EXPECT_TRUE(null.pieces.empty());
    EXPECT_TRUE(null.data.empty());
    EXPECT_EQ(null.totals.count, kept.pieces.size());
    EXPECT_EQ(null.totals.bytes, data.size());
    EXPECT_EQ(null.totals.last.rtStop, kept.pieces.back().rtStop);
    EXPECT_EQ(kept.totals.count, kept.pieces.size());
    std::remove(in.c_str());
}

// A run of more pieces than the record keeps: neighbours are merged, so the
// record stays bounded while still covering every delivered byte, from the
// first time stamp to the last.
TEST(Kvplay, TheRecordOfALongRunStaysBoundedAndCoversEveryByte) {
    std::string in = Temp("long.wav");
    std::vector<uint8_t> data = Ramp16(8000 * 70, 1); // 70 s in 1 ms buffers
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), data.data(), data.size()));
    InsideRun r = RunInside({in, "--buffer-ms", "1", "--quiet"});
    ASSERT_EQ(r.exitCode, 0) << r.error;
    EXPECT_EQ(r.data, data);
    ASSERT_GT(r.totals.count, KvPlay::CSampleRecorder::kMaxPieces);
    EXPECT_LE(r.pieces.size(), KvPlay::CSampleRecorder::kMaxPieces);
    EXPECT_GE(r.pieces.size(), KvPlay::CSampleRecorder::kMaxPieces / 2);
    int64_t bytes = 0;
    for (const KvPlay::Piece& p : r.pieces) {
        ASSERT_GT(p.rtStop, p.rtStart);
        bytes += p.cbData;
    }
    EXPECT_EQ(static_cast<uint64_t>(bytes), r.totals.bytes);
    EXPECT_EQ(r.pieces.front().rtStart, 0);
    EXPECT_TRUE(r.pieces.front().bDiscontinuity);
    EXPECT_EQ(r.pieces.back().rtStop, r.totals.last.rtStop);
    EXPECT_EQ(r.totals.last.rtStop, 700000000);
    std::remove(in.c_str());
}
