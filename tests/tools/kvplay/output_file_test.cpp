#include "kvplay/output_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "refengine/core/byte_order.h"
#include "kvplay/kvplay_error.h"
#include "read_back.h"

namespace {

using KvPlay::COutputFile;

// The limit itself still fits: with a RIFF size of 1074, a limit of 1074 leaves a RIFF file and
// 1073 turns it into RF64. The JUNK chunk is as large as the ds64 chunk, so the data starts at
// byte 80 in both forms.
TEST(OutputFile, AWavBecomesRf64OnceItsSizeNoLongerFits) {
    // 16-bit stereo; 1001 bytes of data (odd: a pad byte follows). The RIFF
    // size is 4 + 36 (JUNK/ds64) + 24 (fmt) + 8 + 1001 + 1 = 1074.
    const uint8_t fmt[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
    std::vector<uint8_t> data(1001);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const struct {
        uint64_t limit;
        bool rf64;
    } cases[] = {{KvPlay::kMaxRiffBytes, false}, {1074, false}, {1073, true}, {100, true}};
    std::string path = testing::TempDir() + "output_file.wav";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit);
        {
            COutputFile out(path);
            out.BeginWav(fmt, sizeof fmt, c.limit);
            // In pieces, as samples arrive.
            out.Write(data.data(), 600);
            out.Write(data.data() + 600, data.size() - 600);
            out.Finish();
            EXPECT_EQ(out.IsRf64(), c.rf64);
            EXPECT_EQ(out.DataBytes(), data.size());
        }
        std::vector<uint8_t> f = ReadBack(path);
        ASSERT_FALSE(f.empty());
        // The RIFF size leaves out the first 8 bytes of the file, so the whole file is 1074 + 8 =
        // 1082 bytes.
        ASSERT_EQ(f.size(), 12u + 36 + 24 + 8 + 1002);
        const uint8_t* p = f.data();
        EXPECT_EQ(std::memcmp(p, c.rf64 ? "RF64" : "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(p + 8, "WAVE", 4), 0);
        EXPECT_EQ(std::memcmp(p + 12, c.rf64 ? "ds64" : "JUNK", 4), 0);
        EXPECT_EQ(KvRef::LoadLe32(p + 16), 28u);
        EXPECT_EQ(std::memcmp(p + 48, "fmt ", 4), 0);
        EXPECT_EQ(KvRef::LoadLe32(p + 52), 16u);
        EXPECT_EQ(std::memcmp(p + 56, fmt, 16), 0);
        EXPECT_EQ(std::memcmp(p + 72, "data", 4), 0);
        if (c.rf64) {
            // In RF64 the 32-bit size fields hold 0xFFFFFFFF, which sends readers to the 64-bit
            // sizes in ds64.
            EXPECT_EQ(KvRef::LoadLe32(p + 4), 0xFFFFFFFFu);
            EXPECT_EQ(KvRef::LoadLe32(p + 76), 0xFFFFFFFFu);
            EXPECT_EQ(KvRef::LoadLe64(p + 20), 1074u); // RIFF size
            EXPECT_EQ(KvRef::LoadLe64(p + 28), 1001u); // data size
            // 1001 bytes at 4 per frame make 250 whole frames; the odd byte is not counted.
            EXPECT_EQ(KvRef::LoadLe64(p + 36), 250u);  // frames
            EXPECT_EQ(KvRef::LoadLe32(p + 44), 0u);
        } else {
            EXPECT_EQ(KvRef::LoadLe32(p + 4), 1074u);
            EXPECT_EQ(KvRef::LoadLe32(p + 76), 1001u);
        }
        EXPECT_TRUE(std::equal(data.begin(), data.end(), f.begin() + 80));
        // The pad byte keeps the chunk at an even length. It counts in the RIFF size but not in
        // the data size.
        EXPECT_EQ(f.back(), 0);
    }
    std::remove(path.c_str());
}

TEST(OutputFile, AFailedWriteIsToldWithTheFileAndTheReasonAndIsNotRepeated) {
    // Wine maps the Unix root to Z:, so /dev/full is a device that takes no
    // byte: the buffered writes fail at the flush.
    std::string path = "Z:\\dev\\full";
    COutputFile out(path);
    std::vector<uint8_t> block(3 << 20, 0x55);
    try {
        out.Write(block.data(), block.size());
        out.Finish();
        ADD_FAILURE() << "writing to " << path << " succeeded";
    } catch (const KvPlay::OutputError& e) {
        EXPECT_EQ(std::string(e.what()), path + ": cannot be written: No space left on device");
    }
    EXPECT_TRUE(out.Failed());
    EXPECT_THROW(out.Write(block.data(), 1), KvPlay::OutputError);
    EXPECT_THROW(out.Finish(), KvPlay::OutputError);
}

TEST(OutputFile, NamesInAnyScriptAreCreatedAndReadBack) {
    const char* names[] = {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBC\xD0\xB5\xD1\x80.wav", // Cyrillic
                           "\xE9\x9F\xB3\xE5\xA3\xB0.wav",                         // CJK
                           "\xF0\x9F\x8E\xB5 take 1.wav"};                         // emoji
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string path = testing::TempDir() + name;
        {
            COutputFile out(path);
            // The content is the name itself, so reading back a different file would be noticed.
            out.Write(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
            out.Finish();
        }
        std::vector<uint8_t> got = ReadBack(path);
        EXPECT_EQ(std::string(got.begin(), got.end()), name);
        // Exactly that name: the wide and the UTF-8 forms agree.
        EXPECT_EQ(KvPlay::Narrow(KvPlay::Widen(path)), path);
        // _wremove returns 0 only if a file of that wide name existed. The emoji needs a surrogate
        // pair in UTF-16, so it also tests conversion beyond 16-bit characters.
        EXPECT_EQ(_wremove(KvPlay::Widen(path).c_str()), 0);
    }
}

TEST(OutputFile, APathThatCannotBeCreatedIsToldAtOnce) {
    std::string path = testing::TempDir() + "no\\such\\dir\\x.wav";
    try {
        COutputFile out(path);
        ADD_FAILURE() << path << " was created";
    } catch (const KvPlay::OutputError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(path + ": cannot be created: ", 0), 0u) << e.what();
    }
}

} // namespace
