// A filter whose tracks object is replaced between setups by PCM, WMA and
// DSS sources in turn: the reader mode, the coded media type and the
// WMA-only steps of the start of play follow the source that is set now.
// And the coded type a reader fails to describe is the empty type.
#include "support/filter_rig.h"

namespace {

using Probe = CKvTracksStreamProbe;

// The subtype GUID of a wave format tag.
GUID TagSubtype(DWORD tag) {
    GUID guid = MEDIASUBTYPE_PCM;
    guid.Data1 = tag;
    return guid;
}

const GUID kWmaSubtype = TagSubtype(0x161);
const GUID kDssSubtype = TagSubtype(0x44535300);
const GUID kPcmSubtype = TagSubtype(1);

void Wma(TestEngineConfig& c) {
    c.passThrough = TRUE;
    c.extension = "wma";
    c.codedSubtype = kWmaSubtype;
    c.codedSampleSize = 8000;
}

void Dss(TestEngineConfig& c) {
    c.passThrough = TRUE;
    c.extension = "DS2";
    c.codedSubtype = kDssSubtype;
    c.codedSampleSize = 512;
    c.channels = 1;
    c.sampleRate = 8000;
}

void Pcm(TestEngineConfig&) {}

class SourceChange : public FilterRigTest {
protected:
    // Hands the filter a new engine configured by `change` (and prepared by
    // `prepare` before the filter sees it), sets up again and releases the
    // old engine, which the rebuild no longer holds.
    HRESULT Replace(const std::function<void(TestEngineConfig&)>& change, CMediaType* pmt,
                    const std::function<void(CTestEngine*)>& prepare = nullptr) {
        TestEngineConfig config;
        change(config);
        CTestEngine* pOld = m_pEngine;
        m_pEngine = CTestEngine::Create(config);
        if (prepare) {
            prepare(m_pEngine);
        }
        EXPECT_EQ(SetTracks(), S_OK);
        const HRESULT hr = Probe::MediaType(Stream(), pmt);
        EXPECT_EQ(pOld->LiveReaders(), 0);
        EXPECT_EQ(pOld->Release(), 0u) << "the old engine is let go";
        return hr;
    }
};

TEST_F(SourceChange, ReaderModeCodedTypeAndWmaStepsFollowTheSource) {
    const struct {
        const char* what;
        void (*engine)(TestEngineConfig&);
        const GUID* subtype;
        ULONG sampleSize;
        const char* createReader;
        size_t plainDownstream; // SetPlainDownstream calls at the start of play
    } steps[] = {
        {"pcm", Pcm, &kPcmSubtype, 4, "CreateReader(2)", 0},
        {"wma", Wma, &kWmaSubtype, 8000, "CreateReader(4)", 1},
        {"pcm after wma", Pcm, &kPcmSubtype, 4, "CreateReader(2)", 0},
        {"wma again", Wma, &kWmaSubtype, 8000, "CreateReader(4)", 1},
        {"dss after wma", Dss, &kDssSubtype, 512, "CreateReader(2)", 0},
        {"wma after dss", Wma, &kWmaSubtype, 8000, "CreateReader(4)", 1},
    };
    Make();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        CMediaType mt;
        ASSERT_EQ(Replace(step.engine, &mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.subtype, *step.subtype));
        EXPECT_EQ(mt.lSampleSize, step.sampleSize);
        m_pEngine->ClearCalls();
        ASSERT_EQ(Probe::StartPlay(Stream()), S_OK);
        EXPECT_EQ(m_pEngine->CountCalls(step.createReader), 1u);
        EXPECT_EQ(m_pEngine->CountCalls("CreateReader"), 1u);
        EXPECT_EQ(m_pEngine->CountCalls("SetPlainDownstream"), step.plainDownstream);
    }
}

// A source replaced by another of the same kind: the coded type is the new
// source's (its sample size and its format block), asked of its reader,
// and the buffers are sized for it.
TEST_F(SourceChange, SameKindReplacementAsksTheNewSource) {
    const struct {
        const char* what;
        void (*kind)(TestEngineConfig&);
    } kinds[] = {{"wma", Wma}, {"dss", Dss}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.what);
        Make();
        CMediaType first;
        ASSERT_EQ(Replace(
                      [&](TestEngineConfig& c) {
                          k.kind(c);
                          c.codedSampleSize = 1000;
                          c.codedFormat = {1, 2, 3, 4};
                      },
                      &first),
                  S_OK);
        ASSERT_EQ(first.lSampleSize, 1000u);
        CMediaType second;
        ASSERT_EQ(Replace(
                      [&](TestEngineConfig& c) {
                          k.kind(c);
                          c.codedSampleSize = 9000;
                          c.codedFormat = {9, 8, 7, 6, 5, 4};
                      },
                      &second),
                  S_OK);
        EXPECT_EQ(m_pEngine->CountCalls("GetFormat(type)"), 1u) << "the new source is asked";
        EXPECT_EQ(second.lSampleSize, 9000u);
        ASSERT_EQ(second.cbFormat, 6u);
        EXPECT_EQ(std::vector<BYTE>(second.pbFormat, second.pbFormat + 6),
                  (std::vector<BYTE>{9, 8, 7, 6, 5, 4}));
        Finish();
    }
}

// A reader whose GetFormat fails leaves the coded type as the empty type:
// fixed-size samples of 1 byte, no format, and that type is offered. It is
// not kept: the next setup asks again, and a reader that failed after
// writing part of the type leaves nothing of it behind.
TEST_F(SourceChange, FailedCodedTypeIsTheEmptyType) {
    Make();
    CMediaType mt;
    ASSERT_EQ(Replace(Dss, &mt, [](CTestEngine* p) { p->FailOn("GetFormat", E_FAIL); }), S_OK);
    EXPECT_EQ(m_pEngine->CountCalls("GetFormat(type)"), 1u);
    EXPECT_TRUE(IsEqualGUID(mt.majortype, GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(mt.subtype, GUID_NULL));
    EXPECT_TRUE(IsEqualGUID(mt.formattype, GUID_NULL));
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_EQ(mt.lSampleSize, 1u);
    CMediaType again;
    ASSERT_EQ(Probe::MediaType(Stream(), &again), S_OK);
    EXPECT_EQ(m_pEngine->CountCalls("GetFormat(type)"), 2u) << "asked again";
    EXPECT_EQ(again.lSampleSize, 512u);
}

TEST_F(SourceChange, PartOfAFailedCodedTypeIsNotKept) {
    Make();
    CMediaType mt;
    ASSERT_EQ(Replace(Dss, &mt,
                      [](CTestEngine* p) {
                          p->Configure([](TestEngineConfig& c) {
                              c.codedFormat = {1, 2, 3};
                              c.codedFormatResult = E_FAIL; // after writing the whole type
                          });
                      }),
              S_OK);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, GUID_NULL));
    EXPECT_EQ(mt.cbFormat, 0u);
    EXPECT_EQ(mt.lSampleSize, 1u);
    EXPECT_TRUE(IsEqualGUID(Probe::PassThroughType(Stream()).subtype, GUID_NULL));
    EXPECT_FALSE(Probe::PassThroughTypeValid(Stream()));
}

// A source whose format no wave record holds (a byte rate past 2^32 - 1, a
// frame past the 16-bit block alignment) replacing a good one on a
// connected pin: the pin offers no type at all (neither a half-built one
// nor the earlier source's, which it no longer accepts either), and a good
// source after it is offered again.
TEST_F(SourceChange, FormatNoRecordHoldsOffersNoType) {
    const struct {
        const char* what;
        int bits, channels, rate;
    } unrepresentable[] = {
        // 8 bytes a frame: 536,870,911 frames a second is the last rate that fits.
        {"float byte rate 2^32", 32, 2, 536870912},
        {"pcm byte rate past 2^32 - 1", 16, 2, 1073741824},
        {"65535 channels x 32 bits x 192 kHz", 32, 65535, 192000},
        {"block of 131,070 bytes", 16, 65535, 8000},
    };
    const auto good = [](int channels, int rate) {
        return [=](TestEngineConfig& c) {
            c.bitsPerSample = 16;
            c.channels = channels;
            c.sampleRate = rate;
        };
    };
    for (const auto& bad : unrepresentable) {
        SCOPED_TRACE(bad.what);
        Make(good(2, 44100));
        ASSERT_EQ(Connect(), S_OK);
        CMediaType connected;
        ASSERT_EQ(Stream()->ConnectionMediaType(&connected), S_OK);
        ASSERT_EQ(Stream()->QueryAccept(&connected), S_OK);

        CMediaType mt;
        const HRESULT hr = Replace(
            [&](TestEngineConfig& c) {
                c.bitsPerSample = bad.bits;
                c.channels = bad.channels;
                c.sampleRate = bad.rate;
            },
            &mt);
        EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
        EXPECT_TRUE(IsEqualGUID(mt.formattype, GUID_NULL)) << "no half-made type";
        EXPECT_EQ(mt.cbFormat, 0u);
        EXPECT_EQ(mt.pbFormat, nullptr);
        CMediaType offered;
        EXPECT_NE(Stream()->GetMediaType(0, &offered), S_OK) << "asked again, still no type";
        EXPECT_EQ(offered.cbFormat, 0u);
        EXPECT_NE(Stream()->QueryAccept(&connected), S_OK) << "the earlier source's type";

        CMediaType again;
        ASSERT_EQ(Replace(good(1, 22050), &again), S_OK);
        ASSERT_TRUE(IsEqualGUID(again.formattype, FORMAT_WaveFormatEx));
        const WAVEFORMATEX* w = reinterpret_cast<const WAVEFORMATEX*>(again.pbFormat);
        EXPECT_EQ(w->nChannels, 1);
        EXPECT_EQ(w->nSamplesPerSec, 22050u);
        EXPECT_EQ(w->nBlockAlign, 2);
        EXPECT_EQ(w->nAvgBytesPerSec, 44100u);
        Finish();
    }
}

} // namespace
