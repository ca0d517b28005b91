// kvplay --pipeline mf against the filter's own runs: the same session
// through the media source (the source reader) must write the same file,
// byte for byte, report the same frames, and carry the filter's pieces at
// media positions; what the pipeline cannot do is refused in one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "kvplay/filter_loader.h"
#include "kvplay_fixture.h"

using namespace KvRef;
using namespace KvPlayTest;

namespace {

// The line of the summary that starts with label.
std::string SummaryLine(const std::string& out, const std::string& label) {
    size_t at = out.find(label);
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// The session files the parity runs use, written once, under names of the
// test's own (the tests may run at the same time).
struct Sessions {
    explicit Sessions(const std::string& name) : tag(name) { Write(); }
    std::string tag;
    std::string mono = Temp(tag + "-mono.wav");     // 2 s, 16-bit, 8 kHz
    std::string s24 = Temp(tag + "-s24.wav");       // 24-bit stereo: an extensible pin
    std::string six = Temp(tag + "-six.wav");       // float 5.1 at 48 kHz
    std::string u8 = Temp(tag + "-u8.wav");         // 8-bit mono
    std::string second = Temp(tag + "-second.wav"); // a track to stack beside mono
    std::string dss = Temp(tag + "-memo.dss");
    std::string wma = Temp(tag + "-song.wma");
    void Write() {
        std::vector<uint8_t> d = Ramp16(16000, 1);
        WriteFileBytes(mono, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
        d = Ramp16(4000, 2);
        WriteFileBytes(second, BuildWav(IntFormat(8000, 16, 2), d.data(), d.size()));
        std::vector<uint8_t> bytes(6u * 24000);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i * 13);
        }
        WriteFileBytes(s24, BuildWav(IntFormat(48000, 24, 2), bytes.data(), bytes.size()));
        bytes.assign(1000, 0);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<uint8_t>(i * 7);
        }
        WriteFileBytes(u8, BuildWav(IntFormat(8000, 8, 1), bytes.data(), bytes.size()));
        bytes.assign(24u * 12000, 0);
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = i % 4 == 3 ? 0x3C : static_cast<uint8_t>(i * 5);
        }
        WriteFileBytes(six, BuildWav(FloatFormat(48000, 6), bytes.data(), bytes.size()));
        KvPlay::WriteSyntheticDss(dss);
        KvPlay::WriteSyntheticWma(wma);
    }
    ~Sessions() {
        for (const std::string* p : {&mono, &s24, &six, &u8, &second, &dss, &wma}) {
            std::remove(p->c_str());
        }
    }
};

// Each session through both pipelines: the same file (header included) and
// the same delivered pieces, bytes and frames in the summary.
TEST(KvplayMf, WritesTheFiltersFileByteForByteAndReportsTheSameFrames) {
    Sessions s("mf-parity");
    const std::vector<std::vector<std::string>> cases = {
        {}, // the demo session
        {"--start", "1", "--stop", "2.5"},
        {s.mono, "--start", "0.5", "--stop", "1.25"},
        {s.mono, "--start", "1.0123457"},
        {s.mono, "--stop", "0.3", "--rate", "2"},
        {s.mono, "--selection", "0.25:1", "--buffer-ms", "7"},
        {s.mono, s.second, "--offset", "2:0.5", "--mute", "1"},
        {s.mono, "--playback-rate", "1.5"},
        {s.s24},
        {s.six, "--start", "0.1"},
        {s.u8},
        {s.dss, "--stop", "1.0"}, // a trimmed DSS block at the end
        {s.dss, "--start", "0.5", "--stop", "2.3"},
        {s.wma},
    };
    const std::string filterOut = Temp("mf-filter.out"), sourceOut = Temp("mf-source.out");
    for (const auto& args : cases) {
        SCOPED_TRACE(Describe(args));
        std::vector<std::string> dshow = args, mf = args;
        dshow.insert(dshow.end(), {"--out", filterOut});
        mf.insert(mf.end(), {"--pipeline", "mf", "--out", sourceOut});
        Outcome f = RunKvplay(dshow);
        Outcome m = RunKvplay(mf);
        ASSERT_EQ(f.exitCode, 0) << f.err;
        ASSERT_EQ(m.exitCode, 0) << m.err;
        std::vector<uint8_t> expected = ReadBack(filterOut);
        ASSERT_GT(expected.size(), 44u);
        EXPECT_TRUE(ReadBack(sourceOut) == expected);
        for (const char* label : {"media type:", "delivered:", "end of stream:"}) {
            EXPECT_EQ(SummaryLine(m.out, label), SummaryLine(f.out, label));
        }
        // --null counts what --out wrote.
        dshow.resize(args.size());
        mf.resize(args.size() + 2);
        dshow.push_back("--null");
        mf.push_back("--null");
        Outcome fn = RunKvplay(dshow);
        Outcome mn = RunKvplay(mf);
        ASSERT_EQ(mn.exitCode, 0) << mn.err;
        EXPECT_EQ(SummaryLine(mn.out, "delivered:"), SummaryLine(fn.out, "delivered:"));
        EXPECT_EQ(SummaryLine(mn.out, "delivered:"), SummaryLine(f.out, "delivered:"));
    }
    std::remove(filterOut.c_str());
    std::remove(sourceOut.c_str());
}

// Seen from inside: each sample is the filter's piece (bytes, duration,
// marks) at the filter's stamp plus the time of the start frame, however
// the start lies on the frame grid.
TEST(KvplayMf, PiecesAreTheFiltersAtMediaPositions) {
    Sessions s("mf-pieces");
    const struct {
        std::vector<std::string> args;
        REFERENCE_TIME startFrameTime; // 8 kHz: 1250 units a frame
    } cases[] = {
        {{}, 0},
        {{"--start", "0.5", "--stop", "1.7"}, 5000000},
        {{"--start", "0.00031", "--stop", "0.9"}, 2500},
        {{"--start", "1.9999"}, 19998750},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        std::vector<std::string> args = c.args;
        args.push_back(s.mono);
        InsideRun f = RunInside(args);
        args.insert(args.end(), {"--pipeline", "mf"});
        InsideRun m = RunInside(args);
        ASSERT_EQ(f.exitCode, 0) << f.error;
        ASSERT_EQ(m.exitCode, 0) << m.error;
        EXPECT_EQ(m.data, f.data);
        ASSERT_EQ(m.pieces.size(), f.pieces.size());
        ASSERT_FALSE(m.pieces.empty());
        for (size_t i = 0; i < f.pieces.size(); ++i) {
            SCOPED_TRACE(i);
            const KvPlay::Piece &fp = f.pieces[i], &mp = m.pieces[i];
            EXPECT_TRUE(mp.bHasTime);
            EXPECT_EQ(mp.rtStart, fp.rtStart + c.startFrameTime);
            EXPECT_EQ(mp.rtStop - mp.rtStart, fp.rtStop - fp.rtStart);
            EXPECT_EQ(mp.cbData, fp.cbData);
            EXPECT_EQ(mp.bDiscontinuity, fp.bDiscontinuity);
            EXPECT_EQ(mp.bSyncPoint, fp.bSyncPoint);
        }
        EXPECT_TRUE(m.bEndOfStream);
    }
}

// What the media source's pipeline cannot do, and a pipeline kvplay does not
// know: one line naming the option, exit 1, nothing written.
TEST(KvplayMf, RefusedCombinationsSayWhichInOneLine) {
    Sessions s("mf-refused");
    const std::string svg = Temp("mf-refused.svg"), out = Temp("mf-refused.wav");
    std::remove(svg.c_str());
    std::remove(out.c_str());
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{s.mono, "--pipeline", "mf", "--play", "--timeline", svg},
         "--timeline: cannot draw a --play run"},
        {{s.mono, "--pipeline", "mf", "--play", "--rate", "2"},
         "--rate: not available with --play on --pipeline mf"},
        {{s.mono, "--pipeline", "ds", "--out", out}, "--pipeline: 'ds' is not a pipeline"},
        {{s.mono, "--pipeline", "mf", "--pipeline", "dshow"}, "--pipeline: given twice"},
        {{s.mono, "--pipeline"}, "--pipeline: needs a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Outcome o = RunKvplay(c.args);
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_EQ(o.err.rfind("kvplay: " + c.message, 0), 0u) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(ReadBack(svg).empty());
        EXPECT_TRUE(ReadBack(out).empty());
    }
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// --timeline draws the source's samples: one line for each piece the
// filter's run of the same session delivers, the marks, the overview.
TEST(KvplayMf, TheTimelineDrawsTheSourcesSamples) {
    Sessions s("mf-timeline");
    const std::string svgPath = Temp("mf-timeline.svg");
    const struct {
        std::vector<std::string> args;
        const char* overview;
    } cases[] = {
        {{"--start", "1", "--out", Temp("mf-timeline.wav")}, "class=\"waveform\""},
        {{s.dss, "--null"}, "class=\"bytes\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        std::remove(svgPath.c_str());
        Outcome f = RunKvplay(c.args);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--pipeline", "mf", "--timeline", svgPath});
        Outcome m = RunKvplay(args);
        ASSERT_EQ(f.exitCode, 0) << f.err;
        ASSERT_EQ(m.exitCode, 0) << m.err;
        std::vector<uint8_t> bytes = ReadBack(svgPath);
        const std::string svg(bytes.begin(), bytes.end());
        ASSERT_EQ(svg.rfind("<svg", 0), 0u);
        const std::string delivered = SummaryLine(f.out, "delivered:");
        const size_t pieces = std::stoul(delivered.substr(delivered.find_first_of("0123456789")));
        EXPECT_GT(pieces, 1u);
        EXPECT_EQ(CountOf(svg, "<line class=\"piece"), pieces);
        EXPECT_EQ(CountOf(svg, "<line class=\"end-of-stream\""), 1u);
        EXPECT_GE(CountOf(svg, "<line class=\"discontinuity\""), 1u);
        EXPECT_NE(svg.find(c.overview), std::string::npos);
        EXPECT_NE(svg.find("through the media source"), std::string::npos);
    }
    std::remove(svgPath.c_str());
    std::remove(Temp("mf-timeline.wav").c_str());
}

// The module the pipeline runs on is one of kvplay's own files: never an
// output.
TEST(KvplayMf, TheMediaSourcesModuleIsNoOutput) {
    const std::string dll = KvPlay::Narrow(KvPlay::MediaSourceDllPath());
    const std::vector<uint8_t> before = ReadBack(dll);
    ASSERT_FALSE(before.empty()) << dll;
    Outcome o = RunKvplay({"--pipeline", "mf", "--out", dll});
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("is KvTrksMf.dll, which kvplay runs on"), std::string::npos) << o.err;
    EXPECT_TRUE(ReadBack(dll) == before);
}

} // namespace
