/*
 * Checks the builders and the copying of the plain 18-byte format record, both field by field and
 * as raw bytes. The table-driven tests fill a record with a byte pattern before the call under
 * test, so that a field left unwritten keeps pattern bytes and fails its comparison. Where a size
 * overflows, the tables pin down which result wraps and which does not.
 */
#include "audio/wave_format.h"

#include <gtest/gtest.h>

#include "audio/wave_bytes.h"

namespace {

TEST(CWaveFormatExTest, ConstructedRecordIsAllZero) {
    const CWaveFormatEx wfx;
    EXPECT_EQ(BytesOf(wfx), ByteImage<CWaveFormatEx>{});
}

// Rate, bits and channels go in; block and byte rate are what must come out. The float test shares
// the record but passes no bits to its builder.
struct PlainCase {
    uint32_t rate;
    uint16_t bits; // SetPcm only
    uint16_t channels;
    uint16_t blockAlign;
    uint32_t avgBytes;
};

// A sample takes its bits rounded up to whole bytes, and the block is that times the channels: 20
// bits take 3 bytes, 3 channels make 9, and 22050 x 9 gives 198450. A single bit still takes one
// byte.
TEST(CWaveFormatExTest, SetPcmKeepsBitsAndRoundsTheBlock) {
    const PlainCase cases[] = {
        {44100, 16, 2, 4, 176400},
        {8000, 12, 2, 4, 32000}, // 12 bits stored as 12, held in 2 bytes
        {22050, 20, 3, 9, 198450},
        {48000, 8, 1, 1, 48000},
        {48000, 1, 1, 1, 48000},
        {44100, 16, 0, 0, 0},
        // The block overflows 16 bits: the byte rate follows the stored
        // block, 0x10002 stored as 2.
        {48000, 24, 0x5556, 2, 96000},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, " << c.bits << " bits, " << c.channels << " channels");
        CWaveFormatEx wfx;
        FillPattern(wfx, 0x41);
        wfx.SetPcm(c.rate, c.bits, c.channels);
        EXPECT_EQ(wfx.wFormatTag, 1);
        EXPECT_EQ(wfx.nChannels, c.channels);
        EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
        EXPECT_EQ(wfx.nAvgBytesPerSec, c.avgBytes);
        EXPECT_EQ(wfx.nBlockAlign, c.blockAlign);
        EXPECT_EQ(wfx.wBitsPerSample, c.bits);
        EXPECT_EQ(wfx.cbSize, 0);
    }
}

// Unlike SetPcm, the byte rate here does not follow the stored block: with 0x4000 channels the
// block of 0x10000 is stored as 0, while 65536 x 44100 still fits 32 unsigned bits.
TEST(CWaveFormatExTest, SetIeeeFloatUsesFourByteSamples) {
    const PlainCase cases[] = {
        {48000, 32, 2, 8, 384000},
        {44100, 32, 1, 4, 176400},
        {96000, 32, 0, 0, 0},
        // 4 x 0x4000 does not fit the block field, yet the byte rate is the
        // full 32-bit product.
        {44100, 32, 0x4000, 0, 0x4000u * 4u * 44100u},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        CWaveFormatEx wfx;
        FillPattern(wfx, 0x41);
        wfx.SetIeeeFloat(c.rate, c.channels);
        EXPECT_EQ(wfx.wFormatTag, 3);
        EXPECT_EQ(wfx.nChannels, c.channels);
        EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
        EXPECT_EQ(wfx.nAvgBytesPerSec, c.avgBytes);
        EXPECT_EQ(wfx.nBlockAlign, c.blockAlign);
        EXPECT_EQ(wfx.wBitsPerSample, 32);
        EXPECT_EQ(wfx.cbSize, 0);
    }
}

// Field checks cannot show a field at the wrong offset; the bytes can. Numbers lie low byte first,
// so 44100, 0xAC44, reads 44 AC.
TEST(CWaveFormatExTest, PlainFormatsHaveTheSdkByteImage) {
    CWaveFormatEx wfx;
    wfx.SetPcm(44100, 16, 2);
    const ByteImage<CWaveFormatEx> expected = {
        0x01, 0x00,             // wFormatTag
        0x02, 0x00,             // nChannels
        0x44, 0xAC, 0x00, 0x00, // nSamplesPerSec 44100
        0x10, 0xB1, 0x02, 0x00, // nAvgBytesPerSec 176400
        0x04, 0x00,             // nBlockAlign
        0x10, 0x00,             // wBitsPerSample
        0x00, 0x00,             // cbSize
    };
    EXPECT_EQ(BytesOf(wfx), expected);
}

// Tags 0 and 1 copy 16 bytes and keep the destination's cbSize; any other
// tag copies all 18.
TEST(CWaveFormatExTest, CopyKeepsCbSizeOnlyForPcmAndUnsetTags) {
    const struct {
        uint16_t tag;
        bool bCopiesCbSize;
    } cases[] = {
        {0x0000, false}, {0x0001, false}, {0x0002, true},
        {0x0003, true},  {0x0055, true},  {0xFFFE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag);
        CWaveFormatEx src;
        FillPattern(src, 0x10);
        src.wFormatTag = c.tag;
        src.cbSize = 0x1234;

        CWaveFormatEx dst;
        FillPattern(dst, 0xA0);
        // 22 differs from the source's 0x1234 and from zero, so a kept size can be told from a
        // copied or cleared one.
        dst.cbSize = 22;
        CWaveFormatEx& result = (dst = src);
        EXPECT_EQ(&result, &dst);
        EXPECT_EQ(Slice<CWaveFormatEx>(BytesOf(dst), 0, 16),
                  Slice<CWaveFormatEx>(BytesOf(src), 0, 16));
        EXPECT_EQ(dst.cbSize, c.bCopiesCbSize ? 0x1234 : 22);

        // A copy starts from an all-zero record, so for PCM its cbSize is 0.
        const CWaveFormatEx copy(src);
        EXPECT_EQ(Slice<CWaveFormatEx>(BytesOf(copy), 0, 16),
                  Slice<CWaveFormatEx>(BytesOf(src), 0, 16));
        EXPECT_EQ(copy.cbSize, c.bCopiesCbSize ? 0x1234 : 0);
    }
}

} // namespace
