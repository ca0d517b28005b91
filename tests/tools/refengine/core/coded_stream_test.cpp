/*
 * Checks how coded DSS and WMA files are split into units and how frame positions and read sizes
 * map onto those units. The parser tests build a file image with MakeDssFile or MakeWmaFile and
 * check the unit table that comes back; the refusal tests damage such an image and match the
 * message that RefusalOf hands over. The CodedStream tests bypass the parsers and work on the
 * hand-built table of FourUnits, so their expected indexes follow from four known units.
 */
#include "refengine/core/coded_stream.h"

#include <gtest/gtest.h>

#include "refengine/core/byte_order.h"
#include "refengine/core/dss_file.h"
#include "refengine/core/engine_error.h"
#include "refengine/core/wma_file.h"

using namespace KvRef;

namespace {

// Turns the outcome of a parse into text: the message of an EngineError, or "accepted" if nothing
// was thrown, so a file wrongly let through fails the text comparison. Exceptions of other types
// are not caught here.
std::string RefusalOf(const std::function<void()>& parse) {
    try {
        parse();
    } catch (const EngineError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(DssFile, BlocksStandForFrameCountTimesSamplesPerFrame) {
    // Mode 0: 288 samples per frame; mode 6: 256.
    CodedStream s = ParseDssFile(MakeDssFile(0, {3, 1, 0}), "a.dss", "dss");
    ASSERT_EQ(s.units.size(), 3u);
    EXPECT_EQ(s.decoded.samplesPerSec, kDssSamplesPerSec);
    EXPECT_EQ(s.decoded.BlockAlignBytes(), 2u);
    // 3 frames of 288 samples make 864, so unit 1 starts at 864 and adds 288, which gives the
    // total of 1152 below.
    EXPECT_EQ(s.units[0].decodedFrames, 864u);
    EXPECT_EQ(s.units[1].firstFrame, 864);
    // A block with frame count 0 still gets a unit, which keeps unit indexes equal to block
    // indexes.
    EXPECT_EQ(s.units[2].decodedFrames, 0u);
    // Unit offsets count from the start of the file, header included, and s.bytes is indexed with
    // them directly.
    EXPECT_EQ(s.units[1].offsetBytes, kDssFileHeaderBytes + kDssBlockBytes);
    EXPECT_EQ(s.LengthFrames(), 1152);
    // Each block carries its index, so blocks can be told apart.
    EXPECT_EQ(LoadLe32(s.bytes.data() + s.units[1].offsetBytes + 6), 1u);
    EXPECT_EQ(ParseDssFile(MakeDssFile(6, {10}), "b.ds2", "ds2").LengthFrames(), 2560);
}

TEST(DssFile, BadFilesAreRefusedWithTheirReason) {
    std::vector<uint8_t> good = MakeDssFile(2, {4, 4});
    // Each reason is only a part of the expected message. The numbers follow from the image: a
    // 1024-byte header and 512-byte blocks, so dropping 12 bytes leaves 500 in the last block.
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 100),
         "truncated: 100 bytes, shorter than the 1024-byte file header"},
        {"no blocks", std::vector<uint8_t>(good.begin(), good.begin() + kDssFileHeaderBytes),
         "malformed: no audio blocks"},
        {"cut block", std::vector<uint8_t>(good.begin(), good.end() - 12),
         "truncated: the last block has 500 of 512 bytes"},
        {"unknown mode", MakeDssFile(9, {4}), "malformed: block 0 has unknown mode 9"},
        {"no frames", MakeDssFile(2, {0, 0}),
         "no audio: every one of its 2 blocks has frame count 0"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string m = RefusalOf([&] { ParseDssFile(c.bytes, "memo.dss", "dss"); });
        // rfind with position 0 can match only at the start, so the file name has to open the
        // message.
        EXPECT_EQ(m.rfind("memo.dss: ", 0), 0u) << m;
        EXPECT_NE(m.find(c.reason), std::string::npos) << m;
    }
}

TEST(WmaFile, PacketsStandForTheirFramesAndTheLastMayBeShort) {
    WmaStreamSpec layout;
    layout.channels = 2;
    layout.samplesPerSec = 32000;
    layout.packetBytes = 100;
    layout.framesPerPacket = 1000;
    layout.packetCount = 3;
    layout.lastPacketFrames = 10;
    CodedStream s = ParseWmaFile(MakeWmaFile(layout), "song.wma");
    ASSERT_EQ(s.units.size(), 3u);
    EXPECT_EQ(s.extension, "wma");
    EXPECT_EQ(s.decoded.BlockAlignBytes(), 4u);
    EXPECT_EQ(s.units[2].decodedFrames, 10u);
    // Two full packets of 1000 frames and a last one of 10.
    EXPECT_EQ(s.LengthFrames(), 2010);
    EXPECT_EQ(LoadLe32(s.bytes.data() + s.units[2].offsetBytes), 2u);
}

TEST(WmaFile, BadStreamsAreRefusedWithTheirReason) {
    WmaStreamSpec layout;
    layout.packetBytes = 64;
    layout.packetCount = 2;
    std::vector<uint8_t> good = MakeWmaFile(layout);
    // Works on a copy, so each case differs from the good file in a single byte.
    auto spoiled = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> b = good;
        b[at] = value;
        return b;
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"no header", spoiled(0, 'X'), "no KVWM header"},
        {"version", spoiled(4, 2), "unsupported format: coded stream version 2"},
        {"channels", spoiled(6, 0), "malformed: coded stream header"},
        {"cut", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated"},
        {"trailing", longer, "malformed: 1 bytes after the last packet"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string m = RefusalOf([&] { ParseWmaFile(c.bytes, "song.wma"); });
        EXPECT_EQ(m.rfind("song.wma: ", 0), 0u) << m;
        EXPECT_NE(m.find(c.reason), std::string::npos) << m;
    }
}

// Four units of 100 coded bytes; decoded 16-bit mono frames 50, 200, 50, 50
// (100, 400, 100, 100 decoded bytes).
CodedStream FourUnits() {
    CodedStream s;
    s.decoded = IntFormat(8000, 16, 1);
    const uint32_t frames[] = {50, 200, 50, 50};
    int64_t first = 0;
    for (uint32_t f : frames) {
        CodedUnit u;
        // The unit is not yet in the list, so the list's size is its index: offsets 0, 100, 200,
        // 300.
        u.offsetBytes = s.units.size() * 100;
        u.sizeBytes = 100;
        u.decodedFrames = f;
        u.firstFrame = first;
        // The running sum places the units at frames 0, 50, 250 and 300, and the stream ends at
        // 350.
        first += f;
        s.units.push_back(u);
    }
    s.unitBytes = 100;
    return s;
}

TEST(CodedStream, PositionsMapToTheUnitsThatHoldThem) {
    CodedStream s = FourUnits();
    // UnitAt gives the unit that contains a frame; UnitEnd gives an exclusive end, the first unit
    // that starts at or after the frame. Frame 249 is the last of unit 1, so they give 1 and 2;
    // frame 250 starts unit 2, so both give 2.
    const struct {
        int64_t frame;
        size_t at;
        size_t end;
    } cases[] = {
        {-5, 0, 4}, {0, 0, 0}, // a negative end reads to the end, as -1 does
        {49, 0, 1}, {50, 1, 1}, {249, 1, 2}, {250, 2, 2}, {349, 3, 4}, {350, 4, 4}, {1000, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(s.UnitAt(c.frame), c.at);
        EXPECT_EQ(s.UnitEnd(c.frame), c.end);
    }
    EXPECT_EQ(s.UnitEnd(-1), 4u);
}

TEST(CodedStream, AReadTakesWholeUnitsWithinTheRequest) {
    CodedStream s = FourUnits();
    // The request is held against coded bytes for the first unit and against decoded bytes for
    // further ones. Units 0 and 1 decode to 100 + 400 = 500 bytes, so a request of 499 gets one
    // unit and 500 gets two.
    const struct {
        size_t first;
        size_t limit;
        uint32_t request;
        size_t units;
    } cases[] = {
        {0, 4, 99, 0},                    // not even the coded bytes of one unit fit
        {0, 4, 100, 1},                   // the first unit whenever its coded bytes fit
        {1, 4, 100, 1},                   // ... even though it decodes to 400 bytes
        {0, 4, 499, 1},                   // a second unit would decode past the request
        {0, 4, 500, 2},  {2, 4, 1000, 2}, // the range limit
        {0, 2, 1000, 2}, {4, 4, 1000, 0}, // at the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.request);
        EXPECT_EQ(s.UnitsForRead(c.first, c.limit, c.request), c.units);
    }
}

} // namespace
