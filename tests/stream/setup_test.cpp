// Track setup and the output format: what the pin offers for each engine
// format, what the table holds after a rebuild, how failures leave the
// state, and the allocator's buffer size.
#include "support/filter_rig.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Probe = CKvTracksStreamProbe;

// The first field is the wave format tag, 1 for PCM here and 3 for float below; the rest is the
// base shared by wave format subtypes. One subtype therefore serves a plain and an extensible
// format alike, and only the tag in the format block tells those two apart.
const GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// A filter with a test engine set, destroyed with the fixture.
class Setup : public FilterRigTest {
protected:
    // The engine is made here and the filter in Make, so a test can configure the engine before
    // the filter sees it, and a loop can make one filter after another on the same engine.
    void SetUp() override {
        FilterRigTest::SetUp();
        CreateEngine();
    }

    // The engine is configured first, then the filter is created and given its tracks. With
    // setTracks false the filter is left without a tracks object. The checks are EXPECT because a
    // fatal ASSERT cannot be used in a function that returns a value.
    CKvTracksStream* Make(const std::function<void(TestEngineConfig&)>& change = nullptr,
                          bool setTracks = true) {
        // The change is applied to the engine's current configuration, which outlives a released
        // filter. A looping test must therefore set each field that differs between its cases.
        if (change) {
            m_pEngine->Configure(change);
        }
        EXPECT_EQ(CreateFilter(), S_OK);
        if (setTracks) {
            EXPECT_EQ(SetTracks(), S_OK);
        }
        return Stream();
    }
};

// One engine format and the output format expected for it. containerBits is compared with
// wBitsPerSample. validBits and mask are compared only when the tag is extensible, so the zeros in
// the plain rows are placeholders. formatBytes is 18 for WAVEFORMATEX and 40 for
// WAVEFORMATEXTENSIBLE.
struct FormatCase {
    int bits;
    int channels;
    WORD tag;
    const GUID* subtype;
    WORD containerBits;
    WORD validBits;
    DWORD mask;
    ULONG formatBytes;
};

// Up to two channels of 8, 16, 20 or 32 bits give a plain format; 24 bits, or more than two
// channels, give an extensible one. The 20-bit rows show the difference: stereo keeps 20 as its
// sample size, while three channels report a 24-bit container with 20 valid bits. Eight channels
// use mask 0x63F, the six speakers of 0x3F plus the two side speakers.
TEST_F(Setup, OutputFormatFollowsSizeAndChannels) {
    const WORD ext = WAVE_FORMAT_EXTENSIBLE;
    const FormatCase cases[] = {
        {8, 1, WAVE_FORMAT_PCM, &kSubtypePcm, 8, 0, 0, 18},
        {8, 2, WAVE_FORMAT_PCM, &kSubtypePcm, 8, 0, 0, 18},
        {8, 3, ext, &kSubtypePcm, 8, 8, 0x7, 40},
        {16, 1, WAVE_FORMAT_PCM, &kSubtypePcm, 16, 0, 0, 18},
        {16, 2, WAVE_FORMAT_PCM, &kSubtypePcm, 16, 0, 0, 18},
        {16, 6, ext, &kSubtypePcm, 16, 16, 0x3F, 40},
        {16, 8, ext, &kSubtypePcm, 16, 16, 0x63F, 40},
        {20, 2, WAVE_FORMAT_PCM, &kSubtypePcm, 20, 0, 0, 18},
        {20, 3, ext, &kSubtypePcm, 24, 20, 0x7, 40},
        {24, 1, ext, &kSubtypePcm, 24, 24, 0x1, 40},
        {24, 2, ext, &kSubtypePcm, 24, 24, 0x3, 40},
        {24, 6, ext, &kSubtypePcm, 24, 24, 0x3F, 40},
        {32, 1, WAVE_FORMAT_IEEE_FLOAT, &kSubtypeFloat, 32, 0, 0, 18},
        {32, 2, WAVE_FORMAT_IEEE_FLOAT, &kSubtypeFloat, 32, 0, 0, 18},
        {32, 3, ext, &kSubtypeFloat, 32, 32, 0x7, 40},
        {32, 8, ext, &kSubtypeFloat, 32, 32, 0x63F, 40},
    };
    for (const FormatCase& c : cases) {
        // With one counted track the widest setting must make no difference: the output has that
        // track's channels either way.
        for (LONG widest : {0, 1}) {
            SCOPED_TRACE(testing::Message()
                         << c.bits << " bits, " << c.channels << " channels, widest " << widest);
            CKvTracksStream* s = Make([&](TestEngineConfig& cfg) {
                cfg.bitsPerSample = c.bits;
                cfg.channels = c.channels;
                cfg.sampleRate = 44100;
            });
            m_pFilter->SetWidestTrackChannels(widest);
            CMediaType mt;
            ASSERT_EQ(Probe::MediaType(s, &mt), S_OK);
            const CWaveFormatExtensible& out = Probe::Out(s);
            // Sample sizes round up to whole bytes: 20 bits give (20 + 7) / 8 = 3 bytes, so 20-bit
            // stereo has 6-byte frames although its format says 20 bits.
            const WORD bytes = WORD((c.containerBits + 7) / 8);
            // The unary plus passes a copy of the field. The macro takes its arguments by
            // reference, and a reference may not bind to a field of a packed structure.
            EXPECT_EQ(+out.wFormatTag, c.tag);
            EXPECT_EQ(+out.nChannels, c.channels);
            EXPECT_EQ(+out.nSamplesPerSec, 44100u);
            EXPECT_EQ(+out.wBitsPerSample, c.containerBits);
            EXPECT_EQ(+out.nBlockAlign, c.channels * bytes);
            EXPECT_EQ(+out.nAvgBytesPerSec, 44100u * c.channels * bytes);
            if (c.tag == ext) {
                EXPECT_EQ(+out.wValidBitsPerSample, c.validBits);
                EXPECT_EQ(+out.dwChannelMask, c.mask);
            }
            EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
            EXPECT_TRUE(IsEqualGUID(mt.subtype, *c.subtype));
            EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
            EXPECT_TRUE(mt.bFixedSizeSamples);
            EXPECT_FALSE(mt.bTemporalCompression);
            EXPECT_EQ(mt.lSampleSize, ULONG(out.nBlockAlign));
            // This must be fatal: the memcmp below reads formatBytes bytes and would run past the
            // end of a shorter block.
            ASSERT_EQ(mt.cbFormat, c.formatBytes);
            EXPECT_EQ(std::memcmp(mt.pbFormat, &out, c.formatBytes), 0);

            // The mix format carries the engine's own size.
            EXPECT_EQ(+Probe::Mix(s).wBitsPerSample, c.bits);
            EXPECT_EQ(+Probe::Mix(s).nChannels, c.channels);
            ASSERT_EQ(Probe::Tracks(s).size(), 1u);
            EXPECT_EQ(Probe::Tracks(s)[0].m_dwTrackId, 7u);
            EXPECT_EQ(Probe::Tracks(s)[0].m_pSource, static_cast<IKvTracks*>(m_pEngine));
            // The filter has to go before the next pass makes another one; a result of 0 means
            // that no reference to it is left.
            EXPECT_EQ(ReleaseFilter(), 0u);
        }
    }
}

TEST_F(Setup, SeekRangeCoversTheSource) {
    CKvTracksStream* s = Make([](TestEngineConfig& c) {
        c.sampleRate = 44100;
        // The extra frame makes the division inexact: 132,301 frames at 44,100 Hz are
        // 30,000,226.76 units, and the expected duration is cut to 30,000,226.
        c.lengthFrames = 44100 * 3 + 1;
    });
    // Values that differ from both 0 and the duration, so that the reset by the query shows.
    Probe::SetStartStop(s, 5, 6);
    CMediaType mt;
    ASSERT_EQ(Probe::MediaType(s, &mt), S_OK);
    const REFERENCE_TIME duration = (44100LL * 3 + 1) * 10000000 / 44100;
    EXPECT_EQ(Probe::Duration(s), duration);
    EXPECT_EQ(Probe::Start(s), 0) << "a media type query resets the start";
    EXPECT_EQ(Probe::Stop(s), duration) << "and the stop";
}

// The duration divides by the sample rate, so a rate of 0 needs its own answer: the query still
// succeeds and the duration is 0.
TEST_F(Setup, ZeroRateGivesZeroDuration) {
    CKvTracksStream* s = Make([](TestEngineConfig& c) { c.sampleRate = 0; });
    CMediaType mt;
    EXPECT_EQ(Probe::MediaType(s, &mt), S_OK);
    EXPECT_EQ(Probe::Duration(s), 0);
}

TEST_F(Setup, WithoutTracksObjectNothingChanges) {
    CKvTracksStream* s = Make(nullptr, false);
    CMediaType mt;
    EXPECT_EQ(Probe::MediaType(s, &mt), E_POINTER);
    EXPECT_TRUE(Probe::Tracks(s).empty());
    EXPECT_EQ(+Probe::Out(s).nBlockAlign, 0);
}

TEST_F(Setup, TracksLeftOutByTheirState) {
    // Only the selection rule asks for the track state; a silent track then
    // counts for nothing.
    CKvTracksStream* s = Make([](TestEngineConfig& c) {
        c.audible = FALSE;
        c.channels = 2;
    });
    m_pFilter->SetPlayFromPosition(0);
    m_pFilter->SetPlaySelection(1);
    m_pFilter->SetWidestTrackChannels(1);
    CMediaType mt;
    // A marker: the query returns S_OK although no track counts, so only an unchanged sample size
    // shows that the type was left alone.
    mt.SetSampleSize(1234);
    EXPECT_EQ(Probe::MediaType(s, &mt), S_OK);
    EXPECT_EQ(mt.lSampleSize, 1234u) << "the media type is not touched";
    EXPECT_EQ(+Probe::Mix(s).nChannels, 0);
    EXPECT_EQ(+Probe::Mix(s).nBlockAlign, 0);
    // The largest channel count is 1 even with no track counted. That is where the single output
    // channel comes from, while the mix format stays at zero.
    EXPECT_EQ(Probe::MaxTrackChannels(s), 1);
    EXPECT_EQ(+Probe::Out(s).nChannels, 1) << "the widest rule gives one channel";
    EXPECT_EQ(m_pEngine->CountCalls("GetTrackState(1)"), 1u);

    // With every track counted the state is not asked.
    m_pFilter->SetPlaySelection(0);
    m_pEngine->ClearCalls();
    EXPECT_EQ(Probe::MediaType(s, &mt), S_OK);
    EXPECT_EQ(m_pEngine->CountCalls("GetTrackState"), 0u);
    EXPECT_EQ(+Probe::Mix(s).nChannels, 2);
}

TEST_F(Setup, EngineFailuresEndTheRebuild) {
    struct Case {
        const char* method;
        bool tableEmpty;
    } cases[] = {
        {"GetBitsPerSample", false}, {"GetSampleRate", false}, {"GetTrackId", true},
        {"GetChannelCount", true},   {"GetLength", false},
    };
    // A failed HRESULT and a thrown engine exception must reach the caller as the same code.
    for (FailKind kind : {FailKind::Hresult, FailKind::KorvException}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.method);
            CKvTracksStream* s = Make([](TestEngineConfig& cfg) { cfg.passThrough = FALSE; });
            CMediaType mt;
            ASSERT_EQ(Probe::MediaType(s, &mt), S_OK); // a table to lose
            // Armed only after the first query has filled the table, so the failure hits the
            // second rebuild. A failing GetTrackId or GetChannelCount leaves the table empty;
            // after the other three it still has its entry.
            m_pEngine->FailOn(c.method, E_ACCESSDENIED, 1, kind);
            EXPECT_EQ(Probe::MediaType(s, &mt), E_ACCESSDENIED);
            EXPECT_EQ(Probe::Tracks(s).empty(), c.tableEmpty);
            EXPECT_EQ(ReleaseFilter(), 0u);
        }
    }
}

TEST_F(Setup, OtherExceptionsBecomeFailures) {
    CKvTracksStream* s = Make();
    // The S_OK given here is not what the caller gets: an exception of another type carries no
    // result the filter can use, so it becomes E_FAIL.
    m_pEngine->FailOn("GetTrackId", S_OK, 1, FailKind::OtherException);
    CMediaType mt;
    EXPECT_EQ(Probe::MediaType(s, &mt), E_FAIL);
    EXPECT_TRUE(Probe::Tracks(s).empty());
}

TEST_F(Setup, WmaSourceGetsItsCodedTypeOnce) {
    const GUID kCodedSubtype = {
        0x00000161, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    CKvTracksStream* s = Make([&](TestEngineConfig& c) {
        c.passThrough = TRUE;
        // Upper case on purpose: the kind is recognised whatever the case, and the extension is
        // stored as the engine wrote it.
        c.extension = "WMA";
        c.codedSubtype = kCodedSubtype;
        c.codedFormatType = FORMAT_WaveFormatEx;
        c.codedSampleSize = 8000;
        // Filler bytes, so the check of the last one shows that the block was copied to its full
        // length.
        c.codedFormat = std::vector<BYTE>(28, 0x5A);
    });
    CMediaType mt;
    ASSERT_EQ(Probe::MediaType(s, &mt), S_OK);
    EXPECT_EQ(Probe::ReaderMode(s), 4);
    EXPECT_STREQ(Probe::Extension(s), "WMA");
    EXPECT_EQ(m_pEngine->CountCalls("CreateReader(4)"), 1u);
    EXPECT_TRUE(IsEqualGUID(mt.subtype, kCodedSubtype));
    ASSERT_EQ(mt.cbFormat, 28u);
    EXPECT_EQ(mt.pbFormat[27], 0x5A);
    EXPECT_EQ(mt.lSampleSize, 8000u);

    CMediaType again;
    ASSERT_EQ(Probe::MediaType(s, &again), S_OK);
    // The bare name counts calls with any argument, so a reader made in another mode would show up
    // too.
    EXPECT_EQ(m_pEngine->CountCalls("CreateReader"), 1u) << "the coded type is kept";
    EXPECT_TRUE(again == mt);
    // Each CMediaType frees its format block when it is destroyed, so a shared block would be
    // freed twice.
    EXPECT_NE(again.pbFormat, mt.pbFormat) << "each request gets its own copy";
}

TEST_F(Setup, DssSourceKeepsReaderModeTwo) {
    CKvTracksStream* s = Make([](TestEngineConfig& c) {
        c.passThrough = TRUE;
        c.extension = "ds2";
        c.codedSampleSize = 512;
    });
    CMediaType mt;
    ASSERT_EQ(Probe::MediaType(s, &mt), S_OK);
    EXPECT_EQ(Probe::ReaderMode(s), 2);
    EXPECT_EQ(m_pEngine->CountCalls("CreateReader(2)"), 1u);
}

TEST_F(Setup, ExtensionStaysTerminated) {
    CKvTracksStream* s = Make([](TestEngineConfig& c) {
        c.passThrough = TRUE;
        c.extension = "abcdefghij"; // written without a terminator
    });
    CMediaType mt;
    ASSERT_EQ(Probe::MediaType(s, &mt), S_OK);
    // Five of the ten characters are kept and followed by a terminator. Without it this comparison
    // would read on past the buffer.
    EXPECT_STREQ(Probe::Extension(s), "abcde");
    EXPECT_EQ(m_pEngine->CountCalls("CreateReader"), 0u) << "an unknown kind has no coded type";
}

TEST_F(Setup, MalformedCodedTypeIsRefused) {
    CKvTracksStream* s = Make([](TestEngineConfig& c) {
        c.passThrough = TRUE;
        c.extension = "dss";
        c.codedFormatSizeWithoutBlock = 64;
    });
    CMediaType mt;
    EXPECT_EQ(Probe::MediaType(s, &mt), VFW_E_INVALIDMEDIATYPE);
    m_pEngine->Configure([](TestEngineConfig& c) { c.codedFormatSizeWithoutBlock = 0; });
    EXPECT_EQ(Probe::MediaType(s, &mt), S_OK) << "a refused type is asked for again";
    // Unlike the accepted type in the WMA test, a refused one is not kept, so the second query
    // creates a reader again.
    EXPECT_EQ(m_pEngine->CountCalls("CreateReader"), 2u);
}

TEST_F(Setup, CreateReaderFailureIsReturned) {
    CKvTracksStream* s = Make([](TestEngineConfig& c) {
        c.passThrough = TRUE;
        c.extension = "wma";
    });
    // Three queries on one filter: the first fails in CreateReader, the second gets past it and
    // fails in GetFormat, and the third succeeds. No failure may leave a state behind that blocks
    // the next attempt.
    m_pEngine->FailOn("CreateReader", E_OUTOFMEMORY);
    CMediaType mt;
    EXPECT_EQ(Probe::MediaType(s, &mt), E_OUTOFMEMORY);
    m_pEngine->FailOn("GetFormat", S_OK, 1, FailKind::OtherException);
    EXPECT_EQ(Probe::MediaType(s, &mt), E_FAIL);
    EXPECT_EQ(Probe::MediaType(s, &mt), S_OK);
}

// An allocator that grants a fixed buffer size, whatever is asked.
class CStingyAllocator : public IMemAllocator {
public:
    // A negative size grants exactly what was asked; 0 or more replaces only the buffer size.
    explicit CStingyAllocator(LONG cbGranted) : m_cbGranted(cbGranted) {}
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the object lives on the test's stack and must not delete
    // itself.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override {
        // Kept so that the test can check the request itself, apart from what was granted.
        m_requested = *pRequest;
        *pActual = *pRequest;
        if (m_cbGranted >= 0) {
            pActual->cbBuffer = m_cbGranted;
        }
        return S_OK;
    }
    // Only SetProperties works; a buffer size decision that relied on another call would get a
    // failure here.
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return E_NOTIMPL; }
    STDMETHODIMP Decommit() override { return E_NOTIMPL; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }

    LONG m_cbGranted;
    ALLOCATOR_PROPERTIES m_requested{};
};

TEST_F(Setup, BufferSizeFromFormatAndDuration) {
    const DWORD R = 44100;
    struct Case {
        const char* what;
        int bits;
        int channels;
        // -9999 leaves the filter's own duration in place, an eighth of a second: 4 * 44100 / 8 =
        // 22,050 bytes for 16-bit stereo. The values 0 and -5 are really set and must make the
        // decision fail.
        LONG bufferMs; // < -1000: not set
        LONG expected; // 0: E_FAIL
        // For example 12-byte frames give 4, 6-byte frames give 2 and 3-byte frames give 1.
        LONG align;    // the frame size, or its largest power-of-two divisor
    } cases[] = {
        {"eighth of a second", 16, 2, -9999, LONG(4 * R / 8), 4},
        {"quarter second", 16, 2, 250, LONG(4 * R / 4), 4},
        {"half a second of float stereo", 32, 2, 500, LONG(4 * R), 8},
        {"two seconds", 16, 2, 2000, LONG(8 * R), 4},
        {"24-bit stereo: 6-byte frames", 24, 2, -9999, LONG(6 * R / 8), 2},
        {"16-bit 5.1: 12-byte frames", 16, 6, -9999, LONG(12 * R / 8), 4},
        {"24-bit mono: 3-byte frames", 24, 1, -9999, LONG(3 * R / 8), 1},
        {"duration 0", 16, 2, 0, 0, 0},
        {"negative duration", 16, 2, -5, 0, 0},
        {"no channels counted", 16, 0, -9999, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKvTracksStream* s = Make([&](TestEngineConfig& cfg) {
            cfg.bitsPerSample = c.bits;
            cfg.channels = c.channels;
            cfg.sampleRate = int(R);
        });
        if (c.bufferMs > -1000) {
            m_pFilter->SetBufferDuration(c.bufferMs);
        }
        CMediaType mt;
        // The result is left unchecked; each row is judged by DecideBufferSize alone.
        Probe::MediaType(s, &mt);
        CStingyAllocator alloc(-1);
        ALLOCATOR_PROPERTIES request{};
        request.cbPrefix = 16;
        HRESULT hr = Probe::DecideBufferSize(s, &alloc, &request);
        if (c.expected == 0) {
            EXPECT_EQ(hr, E_FAIL);
        } else {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(alloc.m_requested.cBuffers, 3);
            EXPECT_EQ(alloc.m_requested.cbBuffer, c.expected);
            EXPECT_EQ(alloc.m_requested.cbAlign, c.align);
            EXPECT_EQ(alloc.m_requested.cbPrefix, 16) << "the prefix is the caller's";
        }
        EXPECT_EQ(ReleaseFilter(), 0u);
    }
}

TEST_F(Setup, BufferSizeRefusesAStingyAllocator) {
    CKvTracksStream* s = Make();
    CMediaType mt;
    ASSERT_EQ(Probe::MediaType(s, &mt), S_OK);
    // This allocator grants 100 bytes and still returns S_OK, so the refusal has to come from
    // comparing the granted size with the requested one.
    CStingyAllocator alloc(100);
    ALLOCATOR_PROPERTIES request{};
    EXPECT_EQ(Probe::DecideBufferSize(s, &alloc, &request), E_FAIL);
}

TEST_F(Setup, PassThroughAsksForTheCodedSampleSize) {
    CKvTracksStream* s = Make([](TestEngineConfig& c) {
        c.passThrough = TRUE;
        c.extension = "dss";
        c.bitsPerSample = 16;
        c.channels = 1;
        c.sampleRate = 8000;
        c.codedSampleSize = 4000; // above an eighth of a second of 16-bit mono (2000)
    });
    CMediaType mt;
    ASSERT_EQ(Probe::MediaType(s, &mt), S_OK);
    CStingyAllocator alloc(-1);
    ALLOCATOR_PROPERTIES request{};
    EXPECT_EQ(Probe::DecideBufferSize(s, &alloc, &request), S_OK);
    EXPECT_EQ(alloc.m_requested.cbBuffer, 4000);
    // 125 ms is the same eighth of a second as the default, yet the result drops from 4000 to 8000
    // * 2 / 8 = 2000. The coded sample size counts only while no duration has been set.
    m_pFilter->SetBufferDuration(125);
    EXPECT_EQ(Probe::DecideBufferSize(s, &alloc, &request), S_OK);
    EXPECT_EQ(alloc.m_requested.cbBuffer, 2000) << "a host's duration wins";
}

} // namespace

#include "support/graph/test_sink.h"

namespace {

// While the worker thread exists a media type request must not rebuild the
// table under a running fill: it is answered from the current state.
TEST_F(Setup, RequestWhileStreamingDoesNotRebuild) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CKvTracksStream* s = Make();
    CTestSink* pSink = CTestSink::Create();
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(
        m_pFilter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)),
        S_OK);
    ASSERT_EQ(s->Connect(pSink->InputPin(), nullptr), S_OK);
    CMediaType before;
    ASSERT_EQ(s->ConnectionMediaType(&before), S_OK);
    // The sink is paused first, so that it is ready when the filter's worker starts to deliver.
    ASSERT_EQ(pSink->Pause(), S_OK);
    ASSERT_EQ(pFilter->Pause(), S_OK);
    ASSERT_TRUE(s->ThreadExists());

    // Cleared after the start of play, so the counts below cover only the query made while the
    // worker runs.
    m_pEngine->ClearCalls();
    m_pEngine->Configure([](TestEngineConfig& c) { c.channels = 6; });
    CMediaType during;
    EXPECT_EQ(Probe::MediaType(s, &during), S_OK);
    EXPECT_TRUE(during == before) << "the running type, not the engine's new one";
    EXPECT_EQ(m_pEngine->CountCalls("GetChannelCount"), 0u);
    EXPECT_EQ(m_pEngine->CountCalls("GetBitsPerSample"), 0u);

    // Stopping ends the worker thread, which is what lets the query below rebuild. Both pins are
    // then disconnected, since each keeps its own side of the connection.
    EXPECT_EQ(pFilter->Stop(), S_OK);
    EXPECT_EQ(pSink->Stop(), S_OK);
    EXPECT_EQ(s->Disconnect(), S_OK);
    pSink->InputPin()->Disconnect();
    CMediaType after;
    EXPECT_EQ(Probe::MediaType(s, &after), S_OK);
    EXPECT_EQ(Probe::Out(s).nChannels, 6) << "stopped, the request rebuilds again";
    pFilter->Release();
    pSink->Release();
    CoUninitialize();
}

} // namespace
