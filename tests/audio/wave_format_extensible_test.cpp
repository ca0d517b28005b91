/*
 * Checks the 40-byte extensible wave record twice over: field by field against tables of expected
 * values, and as a raw byte image, where a stray or missing write shows anywhere in the record.
 * Most tests first fill the record with a nonzero pattern or build a different format in it, then
 * run a builder or a copy and compare. Build lets one table drive both extensible builders, whose
 * result is 0 for a refused format and nonzero for a written one. The last tests fix how the
 * record behaves when it is handled as a plain 18-byte one: bytes 18 to 39 must survive.
 */
#include "audio/wave_format.h"

#include <gtest/gtest.h>

#include "audio/wave_bytes.h"

namespace {

using Image = ByteImage<CWaveFormatExtensible>;

// Picks the builder for a table row, so PCM and float rows share one set of checks.
enum class Builder { Pcm, IeeeFloat };

// Passes the arguments on unchanged and returns the builder's own result, so 0 still means
// refused.
int32_t Build(CWaveFormatExtensible& wfx, Builder builder, uint32_t rate, uint16_t container,
              uint16_t channels, uint16_t valid, uint32_t mask) {
    switch (builder) {
    case Builder::Pcm:
        return wfx.SetExtensiblePcm(rate, container, channels, valid, mask);
    case Builder::IeeeFloat:
        return wfx.SetExtensibleIeeeFloat(rate, container, channels, valid, mask);
    }
    // Reached only when builder matches no case. As -1 is not 0, a check of the result alone would
    // count it as success, so a new enumerator needs its own case.
    return -1;
}

const char* Name(Builder builder) {
    return builder == Builder::Pcm ? "PCM" : "float";
}

// Image{} is all zeros, so one comparison covers the plain fields and the extension together.
TEST(CWaveFormatExtensibleTest, ConstructedRecordIsAllZero) {
    const CWaveFormatExtensible wfx;
    EXPECT_EQ(BytesOf(wfx), Image{});
}

// From 1 to 8 channels the mask has one bit per channel; 0 channels and 9 or more get 0x80000000.
// The masks do not simply grow: 7 channels use bit 0x100, which the mask for 8 drops in favour of
// 0x200 and 0x400.
TEST(CWaveFormatExtensibleTest, DefaultChannelMasks) {
    const struct {
        uint16_t channels;
        uint32_t mask;
    } cases[] = {
        {0, 0x80000000}, {1, 0x1},        {2, 0x3},         {3, 0x7},
        {4, 0x33},       {5, 0x37},       {6, 0x3F},        {7, 0x13F},
        {8, 0x63F},      {9, 0x80000000}, {16, 0x80000000}, {0xFFFF, 0x80000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CWaveFormatExtensible::GetDefaultChannelMask(c.channels), c.mask)
            << c.channels << " channels";
    }
}

TEST(CWaveFormatExtensibleTest, BuildersFillEveryField) {
    const struct {
        Builder builder;
        uint32_t rate;
        uint16_t container;
        uint16_t channels;
        // 0 means none given: the valid size becomes the container as passed in, before rounding.
        // Container 20 thus gives validOut 20 beside bitsOut 24.
        uint16_t valid;
        // 0 asks for the default mask of the channel count.
        uint32_t mask;
        uint16_t bitsOut;
        uint16_t validOut;
        // Counts whole bytes per sample even where the container field stays unrounded: 20 bits
        // take 3 bytes, so two channels make 6, and 44100 * 6 gives the 264600 bytes a second.
        uint16_t blockAlign;
        uint32_t avgBytes;
        uint32_t maskOut;
    } cases[] = {
        // No valid size: PCM rounds the container up to whole bytes.
        {Builder::Pcm, 44100, 20, 2, 0, 0, 24, 20, 6, 264600, 0x3},
        {Builder::Pcm, 48000, 12, 1, 0, 0, 16, 12, 2, 96000, 0x1},
        {Builder::Pcm, 48000, 24, 6, 0, 0, 24, 24, 18, 864000, 0x3F},
        // A valid size given: the container stays as it is.
        {Builder::Pcm, 44100, 20, 2, 20, 0, 20, 20, 6, 264600, 0x3},
        {Builder::Pcm, 48000, 32, 2, 24, 0, 32, 24, 8, 384000, 0x3},
        {Builder::Pcm, 48000, 12, 2, 1, 0, 12, 1, 4, 192000, 0x3},
        // A mask given is kept, even one that does not match the count.
        {Builder::Pcm, 48000, 16, 2, 0, 0x4, 16, 16, 4, 192000, 0x4},
        {Builder::Pcm, 96000, 16, 9, 0, 0, 16, 16, 18, 1728000, 0x80000000},
        // The largest block and byte rate the fields hold.
        {Builder::Pcm, 1000, 8, 0xFFFF, 0, 0, 8, 8, 0xFFFF, 65535000, 0x80000000},
        {Builder::Pcm, 0x55555555u, 24, 1, 0, 0, 24, 24, 3, 0xFFFFFFFFu, 0x1},
        // Float never rounds the container.
        {Builder::IeeeFloat, 48000, 32, 6, 0, 0, 32, 32, 24, 1152000, 0x3F},
        {Builder::IeeeFloat, 44100, 20, 2, 0, 0, 20, 20, 6, 264600, 0x3},
        {Builder::IeeeFloat, 48000, 32, 2, 24, 0x3, 32, 24, 8, 384000, 0x3},
        {Builder::IeeeFloat, 48000, 64, 1, 0, 0, 64, 64, 8, 384000, 0x1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << Name(c.builder) << ", container " << c.container << ", " << c.channels
                     << " channels, valid " << c.valid << ", mask " << c.mask);
        CWaveFormatExtensible wfx;
        // Leaves 0x41 to 0x68 in the record, so a field the builder skips keeps a pattern value
        // and fails its check.
        FillPattern(wfx, 0x41);
        EXPECT_NE(Build(wfx, c.builder, c.rate, c.container, c.channels, c.valid, c.mask), 0);
        EXPECT_EQ(wfx.wFormatTag, 0xFFFE);
        EXPECT_EQ(wfx.nChannels, c.channels);
        EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
        EXPECT_EQ(wfx.nAvgBytesPerSec, c.avgBytes);
        EXPECT_EQ(wfx.nBlockAlign, c.blockAlign);
        EXPECT_EQ(wfx.wBitsPerSample, c.bitsOut);
        EXPECT_EQ(wfx.cbSize, 22);
        EXPECT_EQ(wfx.wValidBitsPerSample, c.validOut);
        EXPECT_EQ(wfx.dwChannelMask, c.maskOut);
        // Both builders write tag 0xFFFE, so the subtype is what tells PCM from float.
        EXPECT_TRUE(wfx.SubFormat ==
                    (c.builder == Builder::Pcm ? Kv::kSubtypePcm : Kv::kSubtypeIeeeFloat));
    }
}

// A valid size above the container, a block past 16 bits or a byte rate
// past 32 bits: refused, nothing written.
TEST(CWaveFormatExtensibleTest, FormatsTheRecordCannotHoldAreRefusedUntouched) {
    // Rows sit close to one limit at a time. 32767 channels of 2 bytes make a block of 65,534,
    // which still fits, so that row is refused for its byte rate alone.
    const struct {
        Builder builder;
        uint32_t rate;
        uint16_t container;
        uint16_t channels;
        uint16_t valid;
    } cases[] = {
        {Builder::Pcm, 48000, 16, 2, 24},
        // 20 would round to 24, but a given valid size disables rounding.
        {Builder::Pcm, 48000, 20, 2, 24},
        {Builder::Pcm, 48000, 0, 2, 1},
        {Builder::Pcm, 48000, 16, 2, 0xFFFF},
        {Builder::IeeeFloat, 48000, 16, 2, 24},
        {Builder::IeeeFloat, 48000, 32, 2, 33},
        {Builder::Pcm, 1000, 16, 0x8000, 0},         // a block of 0x10000 bytes
        {Builder::Pcm, 8000, 65535, 8, 0},           // 8 channels of 8,192 bytes
        {Builder::Pcm, 192000, 16, 32767, 0},        // 12,582,528,000 bytes a second
        {Builder::Pcm, 0x80000000u, 16, 1, 0},       // 2^32 bytes a second
        {Builder::IeeeFloat, 48000, 32, 0x4000, 0},  // a block of 0x10000 bytes
        {Builder::IeeeFloat, 0x40000000u, 32, 1, 0}, // 2^32 bytes a second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << Name(c.builder) << ", " << c.rate << " Hz, container " << c.container
                     << ", " << c.channels << " channels, valid " << c.valid);
        CWaveFormatExtensible wfx;
        FillPattern(wfx, 0x41);
        // Comparing the whole image means a builder must finish its checks before its first store;
        // a partial write would fail here.
        const Image before = BytesOf(wfx);
        EXPECT_EQ(Build(wfx, c.builder, c.rate, c.container, c.channels, c.valid, 0), 0);
        EXPECT_EQ(BytesOf(wfx), before);
    }
}

TEST(CWaveFormatExtensibleTest, ExtensibleFormatsHaveTheSdkByteImage) {
    CWaveFormatExtensible wfx;
    // A 20-bit container makes the two size fields differ, 24 and 20, so swapping them would show.
    ASSERT_NE(wfx.SetExtensiblePcm(44100, 20, 2, 0, 0), 0);
    // Numbers are stored low byte first: 264600 is 0x00040998, hence 98 09 04 00. The subtype's
    // first three groups follow the same order, while its last eight bytes stand as written.
    const Image expected = {
        0xFE, 0xFF,             // wFormatTag
        0x02, 0x00,             // nChannels
        0x44, 0xAC, 0x00, 0x00, // nSamplesPerSec 44100
        0x98, 0x09, 0x04, 0x00, // nAvgBytesPerSec 264600
        0x06, 0x00,             // nBlockAlign
        0x18, 0x00,             // wBitsPerSample 24
        0x16, 0x00,             // cbSize 22
        0x14, 0x00,             // wValidBitsPerSample 20
        0x03, 0x00, 0x00, 0x00, // dwChannelMask
        // SubFormat {00000001-0000-0010-8000-00AA00389B71}
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, //
        0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71, //
    };
    EXPECT_EQ(BytesOf(wfx), expected);

    ASSERT_NE(wfx.SetExtensibleIeeeFloat(44100, 32, 2, 0, 0), 0);
    // Differs from the PCM subtype in its first byte only, 3 in place of 1.
    const std::vector<uint8_t> floatSubtype = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(Slice<CWaveFormatExtensible>(BytesOf(wfx), 24, 40), floatSubtype);
}

// The plain builders write only the first 18 bytes, so an extensible record
// turns into a plain format with its old extension bytes left behind.
TEST(CWaveFormatExtensibleTest, PlainBuildersLeaveTheExtensionAlone) {
    const struct {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*build)(CWaveFormatExtensible&);
        uint16_t tag;
        uint16_t blockAlign;
    } cases[] = {
        {"SetPcm", [](CWaveFormatExtensible& w) { w.SetPcm(44100, 16, 2); }, 1, 4},
        {"SetIeeeFloat", [](CWaveFormatExtensible& w) { w.SetIeeeFloat(44100, 2); }, 3, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CWaveFormatExtensible wfx;
        // Starts from a block of 24 and cbSize 22, values neither plain builder produces here.
        ASSERT_NE(wfx.SetExtensibleIeeeFloat(48000, 32, 6, 0, 0), 0);
        const Image before = BytesOf(wfx);
        c.build(wfx);
        EXPECT_EQ(wfx.wFormatTag, c.tag);
        EXPECT_EQ(wfx.cbSize, 0);
        EXPECT_EQ(wfx.nBlockAlign, c.blockAlign);
        EXPECT_EQ(Slice<CWaveFormatExtensible>(BytesOf(wfx), 18, 40),
                  Slice<CWaveFormatExtensible>(before, 18, 40));
    }
}

TEST(CWaveFormatExtensibleTest, CopyBetweenExtensibleRecordsTakesAllBytes) {
    // Tags 0 and 1 are the ones for which a plain copy leaves cbSize out; between extensible
    // records they must make no difference.
    for (const uint16_t tag : {uint16_t{0}, uint16_t{1}, uint16_t{3}, uint16_t{0xFFFE}}) {
        SCOPED_TRACE(testing::Message() << "tag " << tag);
        CWaveFormatExtensible src;
        FillPattern(src, 0x10);
        src.wFormatTag = tag;

        CWaveFormatExtensible dst;
        // The patterns 0x10 to 0x37 and 0xA0 to 0xC7 do not overlap, so a byte left over from dst
        // cannot pass for a copied one.
        FillPattern(dst, 0xA0);
        CWaveFormatExtensible& result = (dst = src);
        EXPECT_EQ(&result, &dst);
        EXPECT_EQ(BytesOf(dst), BytesOf(src));

        // Construction is checked apart from assignment: under the plain rule a copy with tag 0 or
        // 1 would end with cbSize 0, not the pattern's 0x2120.
        const CWaveFormatExtensible copy(src);
        EXPECT_EQ(BytesOf(copy), BytesOf(src));
    }
}

// Through CWaveFormatEx, as a table holding plain records copies them: the
// PCM rule on the first 18 bytes, the extension untouched.
TEST(CWaveFormatExtensibleTest, CopyOfAPlainRecordFollowsThePlainRule) {
    const struct {
        uint16_t tag;
        // dst starts at 22 and src holds 0, so the result shows which rule ran: tag 1 copies 16
        // bytes and leaves 22, tag 3 copies 18 and brings the 0.
        uint16_t cbSizeOut;
    } cases[] = {{1, 22}, {3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "tag " << c.tag);
        CWaveFormatEx src;
        FillPattern(src, 0x10);
        src.wFormatTag = c.tag;
        src.cbSize = 0;

        CWaveFormatExtensible dst;
        ASSERT_NE(dst.SetExtensiblePcm(48000, 16, 4, 0, 0), 0);
        const Image before = BytesOf(dst);
        // The source has only 18 bytes, so the assignment has nothing to put in the extension and
        // must leave it as it was.
        dst = src;
        const Image after = BytesOf(dst);
        EXPECT_EQ(Slice<CWaveFormatExtensible>(after, 0, 16),
                  Slice<CWaveFormatEx>(BytesOf(src), 0, 16));
        EXPECT_EQ(dst.cbSize, c.cbSizeOut);
        EXPECT_EQ(Slice<CWaveFormatExtensible>(after, 18, 40),
                  Slice<CWaveFormatExtensible>(before, 18, 40));
    }
}

} // namespace
