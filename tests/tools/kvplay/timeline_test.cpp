#include "kvplay/timeline.h"

#include <gtest/gtest.h>

#include <regex>

#include "refengine/core/byte_order.h"

using namespace KvPlay;

namespace {

// An empty string when text is one well-formed element: every tag closed in
// order, attribute values quoted, '&' only in the four entities used.
std::string XmlProblem(const std::string& text) {
    // rfind limited to position 0 can match only at the front, so this tests the prefix without
    // searching the rest.
    if (text.rfind("<svg", 0) != 0) {
        return "does not start with <svg";
    }
    std::vector<std::string> open;
    static const std::regex entity("^&(amp|lt|gt|quot);");
    for (size_t i = 0; i < text.size(); ++i) {
        // The longest entity, &quot;, has six characters, so six are enough to match any of them.
        // Near the end of the text substr simply gives fewer.
        if (text[i] == '&' && !std::regex_search(text.substr(i, 6), entity)) {
            return "bare & at " + std::to_string(i);
        }
        if (text[i] != '<') {
            continue;
        }
        size_t end = text.find('>', i);
        if (end == std::string::npos) {
            return "unclosed tag at " + std::to_string(i);
        }
        std::string tag = text.substr(i + 1, end - i - 1);
        // A second '<' means that the first tag never ended. An odd number of quotes means that a
        // value was left open or holds a raw '>': a="x>y" is cut at the '>' and leaves one quote.
        if (tag.find('<') != std::string::npos || std::count(tag.begin(), tag.end(), '"') % 2) {
            return "broken tag: " + tag;
        }
        if (tag[0] == '/') {
            // The innermost open element has to be the one that closes, so the stack's top decides
            // and crossed elements are reported here.
            if (open.empty() || open.back() != tag.substr(1)) {
                return "</" + tag.substr(1) + "> closes " +
                       (open.empty() ? "nothing" : open.back());
            }
            open.pop_back();
        } else if (tag.back() != '/') {
            // Only the name is kept, because a closing tag has no attributes: text x="1" is pushed
            // as "text". Without a space or newline npos keeps the whole tag. A self-closing tag
            // ends in '/' and is not pushed.
            open.push_back(tag.substr(0, tag.find_first_of(" \n")));
        }
        i = end;
        // An empty stack here means that the root has just closed, so another '<' would begin a
        // second element.
        if (open.empty() && text.find('<', i) != std::string::npos) {
            return "content after the root element";
        }
    }
    return open.empty() ? "" : "<" + open.back() + "> not closed";
}

struct Mark {
    std::string cls;
    double x1, y1, x2, y2;
};

// The lines of the given class (the legend's swatches excluded), in order.
std::vector<Mark> Lines(const std::string& svg, const std::string& cls) {
    // The attributes must stand in the order class, x1, y1, x2, y2, one space apart. A line
    // written in another order is passed over without an error, and a test would see too few
    // marks.
    static const std::regex line("<line class=\"([^\"]*)\" x1=\"([^\"]+)\" y1=\"([^\"]+)\" "
                                 "x2=\"([^\"]+)\" y2=\"([^\"]+)\"");
    std::vector<Mark> marks;
    for (std::sregex_iterator m(svg.begin(), svg.end(), line), end; m != end; ++m) {
        std::string c = (*m)[1];
        // Modifiers follow the base class after a space: "piece nosync" counts as "piece", while a
        // class such as "pieces" does not.
        if (c == cls || c.rfind(cls + " ", 0) == 0) {
            marks.push_back(Mark{c, std::stod((*m)[2]), std::stod((*m)[3]), std::stod((*m)[4]),
                                 std::stod((*m)[5])});
        }
    }
    return marks;
}

// n samples of 0.125 s of 16-bit mono at 8 kHz, stamped from 0.
TimelineRun PcmRun(size_t n) {
    TimelineRun run;
    run.title = "PCM 16-bit 1 ch 8000 Hz";
    run.bytesPerSecond = 16000;
    for (size_t i = 0; i < n; ++i) {
        TimelinePiece p;
        p.bHasTime = p.bSyncPoint = true;
        // Times are in units of 100 ns, so 1250000 is 0.125 s. At 16000 bytes a second that is the
        // 2000 bytes set below, which keeps stamps and byte positions in step.
        p.rtStart = static_cast<int64_t>(i) * 1250000;
        p.rtStop = p.rtStart + 1250000;
        p.cbData = 2000;
        run.pieces.push_back(p);
    }
    // front() needs a piece, so n must be at least 1. A test that counts breaks has to include
    // this one.
    run.pieces.front().bDiscontinuity = true;
    run.bEndOfStream = true;
    return run;
}

TEST(Timeline, ARunDrawsOneRisingMarkPerSampleWithItsMarksAndAxes) {
    TimelineRun run = PcmRun(4);
    run.pieces[2].bDiscontinuity = true;
    run.pieces[3].bSyncPoint = false;
    std::vector<uint8_t> pcm;
    // 4000 samples of two bytes match the 8000 bytes of the four pieces. The sawtooth peaks at 99
    // * 300 = 29700, inside the 16-bit range.
    for (int i = 0; i < 4000; ++i) {
        KvRef::AppendLe16(pcm, static_cast<uint16_t>((i % 100) * 300));
    }
    WaveformOverview overview(KvRef::IntFormat(8000, 16, 1));
    overview.Add(pcm.data(), pcm.size());
    // The run holds only a pointer, so the overview has to live until the picture is built.
    run.pOverview = &overview;
    std::string svg = BuildTimelineSvg(run);
    ASSERT_EQ(XmlProblem(svg), "");

    std::vector<Mark> pieces = Lines(svg, "piece");
    ASSERT_EQ(pieces.size(), 4u);
    for (size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(pieces[i].y2, pieces[i].y1); // later time stamps higher up
        EXPECT_GT(pieces[i].x2, pieces[i].x1);
        if (i > 0) {
            EXPECT_DOUBLE_EQ(pieces[i].x1, pieces[i - 1].x2); // contiguous bytes
            EXPECT_DOUBLE_EQ(pieces[i].y1, pieces[i - 1].y2);
        }
    }
    // Piece 3 lost its sync flag above and piece 2 kept it, so the modifier must follow each
    // sample's own flag.
    EXPECT_NE(pieces[3].cls.find("nosync"), std::string::npos);
    EXPECT_EQ(pieces[2].cls.find("nosync"), std::string::npos);

    std::vector<Mark> breaks = Lines(svg, "discontinuity");
    // One break comes from PcmRun and one from piece 2; each stands at the left edge of its
    // sample.
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_DOUBLE_EQ(breaks[0].x1, pieces[0].x1);
    EXPECT_DOUBLE_EQ(breaks[1].x1, pieces[2].x1);
    std::vector<Mark> end = Lines(svg, "end-of-stream");
    ASSERT_EQ(end.size(), 1u);
    // The end stands at the right edge of the last sample, where the delivered bytes stop.
    EXPECT_DOUBLE_EQ(end[0].x1, pieces[3].x2);

    for (const char* text : {"media position (s)", "time stamp (s)", ">0.50</text>",
                             "class=\"waveform\"", "PCM 16-bit 1 ch 8000 Hz",
                             "not visible through the Sample Grabber", "4 samples, 8000 bytes"}) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
    // With an overview given, the waveform is drawn and the bytes-per-sample marks are not.
    EXPECT_EQ(svg.find("class=\"bytes\""), std::string::npos);
}

TEST(Timeline, TheRunsShapeFollowsItsStartAndRate) {
    // Played from 1.5 s at rate 2: positions start at 1.5 s, the stamps end
    // at a quarter second for half a second of media.
    TimelineRun run = PcmRun(4);
    run.mediaStartSeconds = 1.5;
    // Halving the stamps puts the last stop at 5000000 / 2 = 2500000, or 0.25 s. The 8000 bytes
    // still stand for 0.5 s of media, so the position axis runs from 1.50 to 2.00.
    for (TimelinePiece& p : run.pieces) {
        p.rtStart /= 2;
        p.rtStop /= 2;
    }
    std::string svg = BuildTimelineSvg(run);
    ASSERT_EQ(XmlProblem(svg), "");
    EXPECT_NE(svg.find(">1.50</text>"), std::string::npos);
    EXPECT_NE(svg.find(">2.00</text>"), std::string::npos);
    // A label of 1.45 would mean that the axis begins before the start position.
    EXPECT_EQ(svg.find(">1.45</text>"), std::string::npos);
    EXPECT_NE(svg.find(">0.25</text>"), std::string::npos);
    // The marks still span the whole position axis.
    std::vector<Mark> pieces = Lines(svg, "piece");
    ASSERT_EQ(pieces.size(), 4u);
    // 80 and 970 are the left and right edges of the plot, so a change of its margins has to be
    // repeated here.
    EXPECT_DOUBLE_EQ(pieces.front().x1, 80);
    EXPECT_DOUBLE_EQ(pieces.back().x2, 970);
}

TEST(Timeline, EmptyAndUnfinishedRunsStillMakeAPicture) {
    const struct {
        const char* label;
        bool bEndOfStream;
        bool bOverview;
    } cases[] = {
        {"nothing, no end", false, true},
        {"only an end of stream", true, true},
        {"coded, nothing", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TimelineRun run;
        run.bEndOfStream = c.bEndOfStream;
        // A rate without any bytes gives a position range of zero length, which is where scaling
        // could divide by zero.
        run.bytesPerSecond = 8000;
        WaveformOverview empty(KvRef::IntFormat(8000, 16, 1));
        run.pOverview = c.bOverview ? &empty : nullptr;
        std::string svg = BuildTimelineSvg(run);
        ASSERT_EQ(XmlProblem(svg), "");
        EXPECT_EQ(Lines(svg, "piece").size(), 0u);
        EXPECT_NE(svg.find("no samples delivered"), std::string::npos);
        EXPECT_EQ(Lines(svg, "end-of-stream").size(), c.bEndOfStream ? 1u : 0u);
        // Both sides are truth values: the message must be absent exactly when the end did arrive.
        EXPECT_EQ(svg.find("no end of stream was received") == std::string::npos, c.bEndOfStream);
        // No division by an empty range reaches the page.
        EXPECT_EQ(svg.find("nan"), std::string::npos);
        // Both searches cover the whole page, so a caption with a word such as "info" would fail
        // here too.
        EXPECT_EQ(svg.find("inf"), std::string::npos);
    }
}

TEST(Timeline, PassThroughShowsBytesPerSampleAndAByteAxisWithoutARate) {
    // Coded blocks of varying size, one without a time stamp.
    TimelineRun run;
    run.title = "coded <tag 0xFFFF> & co";
    for (int64_t cb : {512, 2048, 1024}) {
        TimelinePiece p;
        // Only the last sample, of 1024 bytes, goes without a time stamp.
        p.bHasTime = cb != 1024;
        p.bSyncPoint = true;
        p.rtStart = cb * 1000;
        p.rtStop = p.rtStart + 1200000;
        p.cbData = cb;
        run.pieces.push_back(p);
    }
    std::string svg = BuildTimelineSvg(run);
    ASSERT_EQ(XmlProblem(svg), "");
    std::vector<Mark> pieces = Lines(svg, "piece");
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_NE(pieces[2].cls.find("untimed"), std::string::npos);
    // x from bytes: the 2048-byte sample is twice as wide as the 1024-byte one.
    EXPECT_NEAR(pieces[1].x2 - pieces[1].x1, 2 * (pieces[2].x2 - pieces[2].x1), 0.2);
    for (const char* text : {"position in the output (bytes)", "class=\"bytes\"",
                             "bytes per sample (coded pass-through)", ">2048</text>",
                             "coded &lt;tag 0xFFFF&gt; &amp; co"}) {
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(svg.find("class=\"waveform\""), std::string::npos);
}

TEST(Timeline, FlushesAreDrawnOnlyWhenTheSinkCouldSeeThem) {
    TimelineRun run = PcmRun(3);
    // Byte 2000 is where the first piece ends and the second begins, which is why the mark is
    // later compared with the second piece's x1.
    run.flushOffsetsBytes = {2000};
    std::string unseen = BuildTimelineSvg(run);
    // An offset alone draws nothing: bFlushesSeen decides between the mark and the note that
    // flushes are not visible.
    EXPECT_EQ(Lines(unseen, "flush").size(), 0u);
    EXPECT_NE(unseen.find("not visible through the Sample Grabber"), std::string::npos);
    run.bFlushesSeen = true;
    std::string seen = BuildTimelineSvg(run);
    ASSERT_EQ(XmlProblem(seen), "");
    std::vector<Mark> flushes = Lines(seen, "flush");
    ASSERT_EQ(flushes.size(), 1u);
    EXPECT_DOUBLE_EQ(flushes[0].x1, Lines(seen, "piece")[1].x1);
    EXPECT_EQ(seen.find("not visible through"), std::string::npos);
}

} // namespace
