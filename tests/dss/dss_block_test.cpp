/*
 * Checks how a block of up to 512 bytes is decoded from its six header bytes, encoded again and
 * asked for its frame count and frame size. Tests either feed bytes to Parse and compare the
 * fields, or set public fields, call WriteBack and compare the bytes. Input mostly comes from
 * Block, whose ramp behind the header exposes shifted or overwritten data. Refused input has to
 * leave the object as it was constructed, so the construction values are checked by one shared
 * helper.
 */
#include "dss/dss_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "dss/dss_test_data.h"

namespace {

using dss_test::Block;
using DssFileFormat::DssBlock;

// m_pbData points into the object's own buffer, so a copied pointer would refer to the source
// block.
static_assert(!std::is_copy_constructible_v<DssBlock>);

// Shared by the construction test and the refused-parse test, which must end in the same state.
// The mode does not follow the 0xFF fill of the buffer: byte 4 read as 0xFF would give 255, but a
// fresh block has mode 2.
void ExpectConstructionFields(const DssBlock& b) {
    EXPECT_EQ(b.m_wHeaderField1, 0xFFF);
    EXPECT_EQ(b.m_wHeaderField2, 0xFFF);
    EXPECT_EQ(b.m_bFrameCount, 0xFF);
    EXPECT_EQ(b.m_bFrameCount2, 0xFF);
    EXPECT_EQ(b.m_nMode, 2);
}

TEST(DssBlock, ConstructsWithModeTwoAndAll0xFFFields) {
    DssBlock b;
    ExpectConstructionFields(b);
    EXPECT_EQ(b.m_pbData, b.m_abBuffer);
    EXPECT_EQ(b.m_cbData, 512);
    // Mode 2 selects 240 samples. The first count of 0xFF is an ordinary nonzero count, so it is
    // returned as 255 and does not mean "none".
    EXPECT_EQ(b.GetSamplesPerFrame(), 240);
    EXPECT_EQ(b.GetFrameCount(), 255);
}

TEST(DssBlock, ParseDecodesEveryField) {
    struct Case {
        unsigned char header[6];
        uint16_t wField1, wField2;
        uint8_t bFrameCount;
        int32_t nMode;
        uint8_t bFrameCount2;
    };
    // The two 12-bit fields share byte 0. For 12 34 05 78, field 1 is byte 1 followed by the high
    // nibble of byte 0, 0x34 and 1 giving 0x341. Field 2 is the low nibble of byte 0 followed by
    // byte 3, 2 and 0x78 giving 0x278. Bytes 2, 4 and 5 are the first count, the mode and the
    // second count.
    const Case cases[] = {
        {{0x12, 0x34, 0x05, 0x78, 0x06, 0xFF}, 0x341, 0x278, 5, 6, 0xFF},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x000, 0x000, 0, 0, 0},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFF, 0xFFF, 255, 255, 255},
        // Nibbles of b0 go to different fields: high to field 1, low to field 2.
        {{0xF0, 0x00, 0x01, 0x00, 0x02, 0x03}, 0x00F, 0x000, 1, 2, 3},
        {{0x0F, 0x00, 0x01, 0x00, 0x02, 0x03}, 0x000, 0xF00, 1, 2, 3},
        {{0xA5, 0x5A, 0x80, 0xC3, 0x90, 0x7F}, 0x5AA, 0x5C3, 0x80, 0x90, 0x7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "header starting " << int(c.header[0]) << "," << int(c.header[1]));
        const std::vector<unsigned char> data = Block(c.header);
        DssBlock b;
        ASSERT_TRUE(b.Parse(data.data(), 512));
        // m_abHeader keeps the raw header bytes next to the decoded fields.
        EXPECT_EQ(std::memcmp(b.m_abHeader, c.header, 6), 0);
        EXPECT_EQ(b.m_wHeaderField1, c.wField1);
        EXPECT_EQ(b.m_wHeaderField2, c.wField2);
        EXPECT_EQ(b.m_bFrameCount, c.bFrameCount);
        EXPECT_EQ(b.m_nMode, c.nMode);
        EXPECT_EQ(b.m_bFrameCount2, c.bFrameCount2);
    }
}

// Every value of every header byte, on a few different surroundings, comes
// back byte for byte; the 506 bytes behind the header are never disturbed.
TEST(DssBlock, ParseThenWriteBackReproducesAnyHeader) {
    const unsigned char bases[][6] = {
        {0x12, 0x34, 0x05, 0x78, 0x06, 0xFF},
        {0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const auto& base : bases) {
        for (int pos = 0; pos < 6; ++pos) {
            // One byte varies at a time over three bases, 3 * 6 * 256 = 4608 round trips. The
            // assertion is fatal, so the first mismatch ends the test instead of repeating itself
            // thousands of times.
            for (int value = 0; value < 256; ++value) {
                std::vector<unsigned char> data = Block(base);
                data[pos] = static_cast<unsigned char>(value);
                DssBlock b;
                ASSERT_TRUE(b.Parse(data.data(), 512));
                b.WriteBack();
                ASSERT_EQ(std::memcmp(b.m_abBuffer, data.data(), 512), 0)
                    << "byte " << pos << " = " << value;
            }
        }
    }
}

TEST(DssBlock, WriteBackEncodesFieldsAndDropsBitsBeyondEachField) {
    struct Case {
        uint16_t wField1, wField2;
        uint8_t bFrameCount, bFrameCount2;
        int32_t nMode;
        unsigned char header[6];
    };
    const Case cases[] = {
        {0x341, 0x278, 5, 0xFF, 6, {0x12, 0x34, 0x05, 0x78, 0x06, 0xFF}},
        {0x000, 0x000, 0, 0, 0, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        // Bits 12..15 of the 16-bit holders have nowhere to go.
        {0xF341, 0xF278, 5, 0xFF, 6, {0x12, 0x34, 0x05, 0x78, 0x06, 0xFF}},
        // Only the low byte of the mode is stored.
        {0x000, 0x000, 1, 2, 0x106, {0x00, 0x00, 0x01, 0x00, 0x06, 0x02}},
        {0x000, 0x000, 1, 2, -1, {0x00, 0x00, 0x01, 0x00, 0xFF, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "fields " << c.wField1 << "," << c.wField2 << " mode " << c.nMode);
        // Nothing is parsed first, so WriteBack has to build the header from the fields alone,
        // over a buffer that is still filled with 0xFF.
        DssBlock b;
        b.m_wHeaderField1 = c.wField1;
        b.m_wHeaderField2 = c.wField2;
        b.m_bFrameCount = c.bFrameCount;
        b.m_bFrameCount2 = c.bFrameCount2;
        b.m_nMode = c.nMode;
        b.WriteBack();
        // WriteBack updates both copies of the header, the separate one and the one at the start
        // of the buffer. Bytes from 6 on must keep their fill.
        EXPECT_EQ(std::memcmp(b.m_abHeader, c.header, 6), 0);
        EXPECT_EQ(std::memcmp(b.m_abBuffer, c.header, 6), 0);
        for (int i = 6; i < 512; ++i) {
            ASSERT_EQ(b.m_abBuffer[i], 0xFF) << "byte " << i;
        }
    }
}

TEST(DssBlock, WriteBackThroughTheBaseClassEncodesTheHeader) {
    DssBlock b;
    b.m_bFrameCount = 7;
    // The call goes through a base reference and must still reach the block's own encoder. Without
    // that dispatch byte 2 would keep its 0xFF fill and not become 7.
    DssFileFormat::DssElement& e = b;
    e.WriteBack();
    EXPECT_EQ(b.m_abBuffer[2], 7);
}

TEST(DssBlock, EditingTheFrameCountChangesOnlyByteTwo) {
    const unsigned char header[6] = {0x12, 0x34, 0x05, 0x78, 0x06, 0xFF};
    std::vector<unsigned char> data = Block(header);
    DssBlock b;
    ASSERT_TRUE(b.Parse(data.data(), 512));
    b.m_bFrameCount = 3;
    b.WriteBack();
    // The same edit is made to the expected bytes, so comparing all 512 shows that the other
    // header bytes and the ramp came through unchanged.
    data[2] = 3;
    EXPECT_EQ(std::memcmp(b.m_abBuffer, data.data(), 512), 0);
}

TEST(DssBlock, FrameCountFallsBackToTheSecondCountOnlyWhenTheFirstIsZero) {
    struct Case {
        uint8_t b2, b5, count;
    };
    // A nonzero byte 2 wins whatever byte 5 holds. When byte 2 is 0, byte 5 is used, except that
    // 0xFF there means no count: {0, 0xFE} gives 254 but {0, 0xFF} gives 0. In byte 2 the value
    // 255 is a real count.
    const Case cases[] = {
        {5, 0xFF, 5}, {5, 7, 5}, {255, 1, 255}, {0, 7, 7}, {0, 0xFF, 0}, {0, 0xFE, 254}, {0, 0, 0},
    };
    for (const Case& c : cases) {
        const unsigned char header[6] = {0, 0, c.b2, 0, 0, c.b5};
        const std::vector<unsigned char> data = Block(header);
        DssBlock b;
        ASSERT_TRUE(b.Parse(data.data(), 512));
        EXPECT_EQ(b.GetFrameCount(), c.count) << "b2 " << int(c.b2) << " b5 " << int(c.b5);
    }
}

TEST(DssBlock, SamplesPerFrameByMode) {
    struct Case {
        int32_t nMode;
        uint16_t nSamplesPerFrame;
    };
    // The mode is compared as unsigned, so values no header byte can give
    // (negative, above 255) count as high modes too.
    const Case cases[] = {
        {0, 288}, {1, 288}, {2, 240}, {3, 240}, {4, 240}, {5, 240}, {6, 256},
        {7, 256}, {8, 1},   {9, 1},   {255, 1}, {256, 1}, {-1, 1},  {INT32_MIN, 1},
    };
    for (const Case& c : cases) {
        DssBlock b;
        b.m_nMode = c.nMode;
        EXPECT_EQ(b.GetSamplesPerFrame(), c.nSamplesPerFrame) << "mode " << c.nMode;
    }
}

// Data beyond one block is cut off and not refused: of 600 bytes the first 512 are taken, and
// m_cbData reports 512.
TEST(DssBlock, ParseCopiesAtMost512Bytes) {
    const std::vector<unsigned char> data = dss_test::Ramp(600);
    DssBlock b;
    ASSERT_TRUE(b.Parse(data.data(), 600));
    EXPECT_EQ(b.m_cbData, 512);
    EXPECT_EQ(std::memcmp(b.m_abBuffer, data.data(), 512), 0);
}

TEST(DssBlock, ParseOfSixBytesLeavesTheRestOfTheBuffer0xFF) {
    const unsigned char header[6] = {0x12, 0x34, 0x05, 0x78, 0x06, 0xFF};
    DssBlock b;
    // Six bytes, a bare header, is the shortest input accepted. The source array ends there, so
    // the copy has to stop at the given length and not at the block size.
    ASSERT_TRUE(b.Parse(header, 6));
    EXPECT_EQ(b.m_cbData, 6);
    EXPECT_EQ(b.m_bFrameCount, 5);
    for (int i = 6; i < 512; ++i) {
        ASSERT_EQ(b.m_abBuffer[i], 0xFF) << "byte " << i;
    }
}

TEST(DssBlock, ParseRefusesShortDataAndKeepsConstructionValues) {
    // Each of these bytes would decode to something other than the construction values, so even a
    // partly decoded header would show.
    const unsigned char header[6] = {0x12, 0x34, 0x05, 0x78, 0x06, 0x09};
    // The negative lengths make sure that the size is compared as signed. Taken as unsigned, -1
    // would look like a very long block.
    for (int cb : {5, 1, 0, -1, INT32_MIN}) {
        SCOPED_TRACE(cb);
        DssBlock b;
        EXPECT_FALSE(b.Parse(header, cb));
        ExpectConstructionFields(b);
        EXPECT_EQ(b.m_cbData, 512);
        for (unsigned char byte : b.m_abBuffer) {
            ASSERT_EQ(byte, 0xFF);
        }
    }
    DssBlock b;
    // A good length does not make up for a null pointer; the fields must again stay as
    // constructed.
    EXPECT_FALSE(b.Parse(nullptr, 512));
    ExpectConstructionFields(b);
}

} // namespace
