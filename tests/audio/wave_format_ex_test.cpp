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

TEST(CWaveFormatExTest, SetPcmKeepsBitsAndRoundsTheBlock) {
    const PlainCase cases[] = {
        {44100, 16, 2, 4, 176400},
        {8000, 12, 2, 4, 32000}, // 12 bits stored as 12, held in 2 bytes
        {22050, 20, 3, 9, 198450},
        {48000, 8, 1, 1, 48000},
        {48000, 1, 1, 1, 48000},
        {44100, 16, 0, 0, 0},
        // The largest fields there are: a 65,535-byte block, a byte rate of
        // 2^32 - 1.
        {1, 8, 0xFFFF, 0xFFFF, 0xFFFF},
        {0xFFFFFFFFu, 8, 1, 1, 0xFFFFFFFFu},
        {0x55555555u, 24, 1, 3, 0xFFFFFFFFu},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rate << " Hz, " << c.bits << " bits, " << c.channels << " channels");
        CWaveFormatEx wfx;
        FillPattern(wfx, 0x41);
        EXPECT_NE(wfx.SetPcm(c.rate, c.bits, c.channels), 0);
        EXPECT_EQ(wfx.wFormatTag, 1);
        EXPECT_EQ(wfx.nChannels, c.channels);
        EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
        EXPECT_EQ(wfx.nAvgBytesPerSec, c.avgBytes);
        EXPECT_EQ(wfx.nBlockAlign, c.blockAlign);
        EXPECT_EQ(wfx.wBitsPerSample, c.bits);
        EXPECT_EQ(wfx.cbSize, 0);
    }
}

TEST(CWaveFormatExTest, SetIeeeFloatUsesFourByteSamples) {
    const PlainCase cases[] = {
        {48000, 32, 2, 8, 384000},
        {44100, 32, 1, 4, 176400},
        {96000, 32, 0, 0, 0},
        {1, 32, 0x3FFF, 0xFFFC, 0xFFFC},
        {0x3FFFFFFFu, 32, 1, 4, 0xFFFFFFFCu},
    };
    for (const PlainCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        CWaveFormatEx wfx;
        FillPattern(wfx, 0x41);
        EXPECT_NE(wfx.SetIeeeFloat(c.rate, c.channels), 0);
        EXPECT_EQ(wfx.wFormatTag, 3);
        EXPECT_EQ(wfx.nChannels, c.channels);
        EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
        EXPECT_EQ(wfx.nAvgBytesPerSec, c.avgBytes);
        EXPECT_EQ(wfx.nBlockAlign, c.blockAlign);
        EXPECT_EQ(wfx.wBitsPerSample, 32);
        EXPECT_EQ(wfx.cbSize, 0);
    }
}

// A block past 16 bits or a byte rate past 32 bits cannot stand in the
// record: such a format is refused and nothing is written, so no wrapped
// field ever reaches a media type.
TEST(CWaveFormatExTest, FormatsTheFieldsCannotHoldAreRefusedUntouched) {
    const struct {
        bool bFloat;
        uint32_t rate;
        uint16_t bits; // SetPcm only
        uint16_t channels;
    } cases[] = {
        {false, 48000, 24, 0x5556},  // a block of 0x10002 bytes
        {false, 1, 65535, 9},        // 65,535-bit samples: 8,192 bytes each
        {false, 0x80000000u, 16, 1}, // 2^32 bytes a second
        {false, 192000, 16, 32767},  // 12,582,528,000 bytes a second
        {false, 2000000000u, 16, 2}, // 8,000,000,000 bytes a second
        {true, 44100, 32, 0x4000},   // a block of 0x10000 bytes
        {true, 0x40000000u, 32, 1},  // 2^32 bytes a second
        {true, 192000, 32, 0x3FFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.bFloat ? "float " : "PCM ") << c.rate << " Hz, "
                                        << c.bits << " bits, " << c.channels << " channels");
        CWaveFormatExtensible wfx;
        FillPattern(wfx, 0x41);
        const ByteImage<CWaveFormatExtensible> before = BytesOf(wfx);
        const int32_t result = c.bFloat ? wfx.SetIeeeFloat(c.rate, c.channels)
                                        : wfx.SetPcm(c.rate, c.bits, c.channels);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(BytesOf(wfx), before);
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
