// CMediaType ownership (deep copies, pUnk references, freeing), equality and
// partial matching, and the audio media types built from wave formats.
#include "support/graph/test_com.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds media types, copies, resizes, compares and frees them, and checks who owns the format
// block and the pUnk reference after each step. A CountedUnknown stands in for pUnk; it starts at
// one, so each media type holding it shows as one more. The ten-byte ramp gives every position a
// different value, which lets a truncated or altered block show in comparisons. The later tests
// feed wave headers to CreateAudioMediaType and compare the stored block with the source in
// pieces, leaving out cbSize, which may change on the way.
const std::vector<BYTE> kFormat = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST(MediaType, EmptyTypeHasFixedOneByteSamples) {
    CMediaType mt;
    EXPECT_FALSE(mt.IsValid());
    EXPECT_TRUE(mt.IsPartiallySpecified());
    EXPECT_TRUE(IsEqualGUID(*mt.Type(), GUID_NULL));
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 1u);
    EXPECT_EQ(mt.Format(), nullptr);
    EXPECT_EQ(mt.FormatLength(), 0u);
    EXPECT_EQ(mt.pUnk, nullptr);

    // A size of zero means variable-sized samples: it clears the fixed-size flag, and setting a
    // nonzero size turns the flag on again.
    mt.SetSampleSize(0);
    EXPECT_FALSE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 0u);
    mt.SetSampleSize(4);
    EXPECT_TRUE(mt.IsFixedSize());
    EXPECT_EQ(mt.GetSampleSize(), 4u);
}

TEST(MediaType, CopiesAreDeepAndCountPUnk) {
    CountedUnknown unk;
    CMediaType original = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, kFormat);
    original.pUnk = &unk;
    unk.AddRef(); // the reference original owns

    {
        CMediaType fromClass(original);
        CMediaType fromStruct(static_cast<const AM_MEDIA_TYPE&>(original));
        CMediaType assigned;
        assigned = original;
        // Starts with a two-byte block of its own, so this assignment has to replace existing
        // contents and not just fill an empty type.
        CMediaType assignedStruct = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_NULL, {9, 9});
        assignedStruct = static_cast<const AM_MEDIA_TYPE&>(original);
        for (CMediaType* pCopy : {&fromClass, &fromStruct, &assigned, &assignedStruct}) {
            EXPECT_TRUE(*pCopy == original);
            EXPECT_NE(pCopy->Format(), original.Format());
            EXPECT_EQ(pCopy->pUnk, &unk);
        }
        // One for unk itself, one for original and four for the copies. Leaving the block destroys
        // the copies and brings the count back to 2.
        EXPECT_EQ(unk.cRef, 6);
        // Writes into one copy. The original would change too if the two shared a block.
        fromClass.Format()[0] = 99;
        EXPECT_EQ(original.Format()[0], 1);
    }
    EXPECT_EQ(unk.cRef, 2);

    // Self-assignment keeps the format and the single reference.
    CMediaType& alias = original;
    // An assignment that freed its target first would lose the very block it is about to copy.
    original = alias;
    EXPECT_EQ(original.FormatLength(), kFormat.size());
    EXPECT_EQ(std::memcmp(original.Format(), kFormat.data(), kFormat.size()), 0);
    EXPECT_EQ(unk.cRef, 2);

    // Drops the format block and the pUnk reference; the count of 1 that remains is unk's own.
    original.InitMediaType();
    EXPECT_EQ(unk.cRef, 1);
    EXPECT_EQ(original.Format(), nullptr);
    EXPECT_TRUE(original == CMediaType());
}

TEST(MediaType, TaskMemoryTypes) {
    CountedUnknown unk;
    CMediaType source = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, kFormat);
    source.pUnk = &unk;
    unk.AddRef();

    AM_MEDIA_TYPE* pCopy = CreateMediaType(&source);
    ASSERT_NE(pCopy, nullptr);
    EXPECT_NE(pCopy->pbFormat, source.pbFormat);
    EXPECT_TRUE(static_cast<CMediaType&>(*pCopy) == source);
    // One for unk itself, one for source and one for the new copy.
    EXPECT_EQ(unk.cRef, 3);

    // Releases what the struct points to and clears those fields, so the struct can be filled
    // again without a double release.
    FreeMediaType(*pCopy);
    EXPECT_EQ(pCopy->pbFormat, nullptr);
    EXPECT_EQ(pCopy->cbFormat, 0u);
    EXPECT_EQ(pCopy->pUnk, nullptr);
    EXPECT_EQ(unk.cRef, 2);
    // The struct survives FreeMediaType; DeleteMediaType frees it too.
    ASSERT_EQ(CopyMediaType(pCopy, &source), S_OK);
    EXPECT_EQ(unk.cRef, 3);
    DeleteMediaType(pCopy);
    EXPECT_EQ(unk.cRef, 2);
    // Null is accepted and does nothing.
    DeleteMediaType(nullptr);
    source.InitMediaType();
}

TEST(MediaType, FormatBufferResizing) {
    CMediaType mt = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, kFormat);
    // Growing keeps the leading bytes.
    BYTE* pGrown = mt.ReallocFormatBuffer(20);
    ASSERT_NE(pGrown, nullptr);
    EXPECT_EQ(mt.FormatLength(), 20u);
    // Just the ten original bytes are compared, because growing to 20 promises nothing about the
    // contents of the rest.
    EXPECT_EQ(std::memcmp(pGrown, kFormat.data(), kFormat.size()), 0);
    // Shrinking through AllocFormatBuffer reuses the block.
    EXPECT_EQ(mt.AllocFormatBuffer(4), pGrown);
    EXPECT_EQ(mt.FormatLength(), 4u);
    // Removes the block but keeps the format type, so the two can be out of step afterwards.
    mt.ResetFormatBuffer();
    EXPECT_EQ(mt.Format(), nullptr);
    EXPECT_TRUE(IsEqualGUID(*mt.FormatType(), FORMAT_WaveFormatEx));
}

TEST(MediaType, EqualityComparesTypesAndFormatOnly) {
    const CMediaType base = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, kFormat);
    struct Case {
        const char* name;
        CMediaType other;
        bool bEqual;
    };
    std::vector<Case> cases;
    cases.push_back({"same", base, true});
    {
        CMediaType mt = base;
        mt.SetSampleSize(77);
        mt.SetTemporalCompression(TRUE);
        cases.push_back({"sample size and compression ignored", mt, true});
    }
    cases.push_back({"major type", MakeType(MEDIATYPE_Video, MEDIASUBTYPE_PCM, kFormat), false});
    cases.push_back(
        {"subtype", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, kFormat), false});
    {
        CMediaType mt = base;
        mt.SetFormatType(&FORMAT_None);
        cases.push_back({"format type", mt, false});
    }
    {
        std::vector<BYTE> longer = kFormat;
        // The longer block agrees in its first ten bytes, so the difference of 11 to 10 in length
        // has to decide.
        longer.push_back(0);
        cases.push_back(
            {"format length", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, longer), false});
    }
    {
        CMediaType mt = base;
        // Changes the last byte from 10 to 11; a comparison that stops one byte short would miss
        // it.
        mt.Format()[9] ^= 1;
        cases.push_back({"last format byte", mt, false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both operators are checked in every row, since they must stay exact opposites. The casts
        // compare truth values and not particular integers.
        EXPECT_EQ(static_cast<bool>(base == c.other), c.bEqual);
        EXPECT_EQ(static_cast<bool>(base != c.other), !c.bEqual);
    }
}

TEST(MediaType, MatchesPartialHonoursOnlyWhatIsGiven) {
    const CMediaType full = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, kFormat);
    // Names a format type but carries no block. Once a format type is given the block has to match
    // too, and a length of 0 against 10 does not.
    CMediaType formatOnlyType;
    formatOnlyType.SetFormatType(&FORMAT_WaveFormatEx);
    std::vector<BYTE> otherFormat = kFormat;
    otherFormat[0] = 42;
    struct Case {
        const char* name;
        CMediaType partial;
        bool bMatch;
    };
    // A null GUID in the partial type places no condition, so the empty type matches. In the wrong
    // subtype row the major type is left open and the subtype alone causes the refusal.
    const Case cases[] = {
        {"empty matches anything", CMediaType(), true},
        {"major type only", CMediaType(&MEDIATYPE_Audio), true},
        {"wrong major type", CMediaType(&MEDIATYPE_Video), false},
        {"major and subtype", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM), true},
        {"wrong subtype", MakeType(GUID_NULL, MEDIASUBTYPE_IEEE_FLOAT), false},
        {"same format block", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, kFormat), true},
        {"other format block", MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, otherFormat), false},
        {"format type without block", formatOnlyType, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<bool>(full.MatchesPartial(&c.partial)), c.bMatch);
    }
    EXPECT_FALSE(full.IsPartiallySpecified());
    // Major type and subtype without a format still count as partial.
    EXPECT_TRUE(MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM).IsPartiallySpecified());
}

// Wave formats for the audio media types, byte ramps after the header so
// that a short or shifted copy shows.
struct AudioCase {
    const char* name;
    WORD wFormatTag;
    WORD cbSize;       // as given by the caller
    GUID subtype;      // expected
    ULONG cbFormat;    // expected
    WORD cbSizeStored; // expected in the copied block
};

TEST(MediaType, AudioTypesFromWaveFormats) {
    // A coded format's subtype is derived from its tag: 0x0161 becomes the first field, and the
    // remaining fields are the fixed tail shared by such GUIDs.
    const GUID wmaSubtype = {
        0x00000161, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    // The expected block length is the 18-byte header plus cbSize: 18 + 10 = 28 for the coded
    // format and 18 + 22 = 40 for the extensible ones. PCM stores cbSize as 0 whatever the caller
    // left there.
    const AudioCase cases[] = {
        // A PCM format's cbSize is not read: the block is always 18 bytes.
        {"PCM", WAVE_FORMAT_PCM, 0x5555, MEDIASUBTYPE_PCM, 18, 0},
        {"float", WAVE_FORMAT_IEEE_FLOAT, 0, MEDIASUBTYPE_IEEE_FLOAT, 18, 0},
        {"coded with extra bytes", 0x0161, 10, wmaSubtype, 28, 10},
        {"extensible float", WAVE_FORMAT_EXTENSIBLE, 22, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 40, 22},
        {"extensible PCM", WAVE_FORMAT_EXTENSIBLE, 22, KSDATAFORMAT_SUBTYPE_PCM, 40, 22},
    };
    for (const AudioCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Larger than the longest block of 40 bytes. The ramp is written first, and the header
        // fields then overwrite its start.
        BYTE raw[64];
        for (size_t i = 0; i < sizeof(raw); i++) {
            raw[i] = static_cast<BYTE>(0xA0 + i);
        }
        WAVEFORMATEX* pwfx = reinterpret_cast<WAVEFORMATEX*>(raw);
        pwfx->wFormatTag = c.wFormatTag;
        pwfx->nChannels = 2;
        pwfx->nSamplesPerSec = 48000;
        pwfx->wBitsPerSample = 32;
        // Consistent with the other fields: 2 channels of 32 bits are 8 bytes, and 48000 times 8
        // gives the 384000 below. The same 8 is expected as the sample size.
        pwfx->nBlockAlign = 8;
        pwfx->nAvgBytesPerSec = 384000;
        pwfx->cbSize = c.cbSize;
        if (c.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
            // An extensible format takes its subtype from this field and not from the tag. It has
            // to be set after the ramp, which would otherwise supply the GUID.
            reinterpret_cast<WAVEFORMATEXTENSIBLE*>(raw)->SubFormat = c.subtype;
        }

        CMediaType mt;
        ASSERT_EQ(CreateAudioMediaType(pwfx, &mt, TRUE), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, c.subtype));
        EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        EXPECT_EQ(mt.lSampleSize, 8u);
        ASSERT_EQ(mt.cbFormat, c.cbFormat);
        const WAVEFORMATEX* pStored = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        EXPECT_EQ(pStored->cbSize, c.cbSizeStored);
        // Compares the 16 bytes in front of cbSize. That field is checked separately because the
        // PCM row changes it from 0x5555 to 0.
        EXPECT_EQ(std::memcmp(mt.pbFormat, raw, offsetof(WAVEFORMATEX, cbSize)), 0);
        // Covers the extra bytes: none for an 18-byte block, 10 for 28 and 22 for 40.
        EXPECT_EQ(std::memcmp(mt.pbFormat + 18, raw + 18, c.cbFormat - 18), 0);
    }
}

TEST(MediaType, AudioTypeWithoutFormatBlock) {
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nBlockAlign = 4;
    CMediaType mt;
    // With FALSE the block is left out, but subtype and sample size are still taken from the wave
    // format, here 4 from nBlockAlign.
    ASSERT_EQ(CreateAudioMediaType(&wfx, &mt, FALSE), S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, MEDIASUBTYPE_PCM));
    EXPECT_EQ(mt.lSampleSize, 4u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(CreateAudioMediaType(nullptr, &mt, TRUE), E_POINTER);
    EXPECT_EQ(CreateAudioMediaType(&wfx, nullptr, TRUE), E_POINTER);
}

} // namespace
