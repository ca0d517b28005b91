// The media source's event and state contract, driven directly: every event
// of the source and its stream recorded and checked in order, the errors of
// each state, and after Shutdown MF_E_SHUTDOWN everywhere with the engine
// holding no reader and no reference of ours.
#include "mf/support/mf_rig.h"
#include "support/test_engine.h"
#include "support/units.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

namespace {

// Each test gets a fresh one-second 48 kHz engine, a source over it and that source's presentation
// descriptor. Source and stream have separate event queues, so order is checked within a queue and
// not across the two. StartAndExpect has to come before any use of m_pStream, because the stream
// is first handed over as the value of MENewStream. RequestOne then trades one request for one
// sample. TearDown applies the same leak check to every test.
class MfEvents : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body but TearDown still runs, with m_pSource possibly
    // empty.
    void SetUp() override {
        TestEngineConfig config;
        config.sampleRate = 48000;
        config.lengthFrames = 48000; // 1 s
        m_pEngine = CTestEngine::Create(config);
        ASSERT_EQ(MfCreateSource(m_pEngine->Unknown(), &m_pSource), S_OK);
        ASSERT_EQ(m_pSource->CreatePresentationDescriptor(&m_pPD), S_OK);
    }
    // The order matters: stream and descriptor go first, then the source is shut down and
    // released, and only then are the engine's counts read. Any reference still held at that point
    // shows up as a nonzero Release or a module that cannot unload.
    void TearDown() override {
        m_pStream.Reset();
        m_pPD.Reset();
        // Empty when creation failed or the test released the source itself. A second Shutdown
        // merely answers MF_E_SHUTDOWN, which is ignored here.
        if (m_pSource) {
            m_pSource->Shutdown();
            m_pSource.Reset();
        }
        EXPECT_EQ(m_pEngine->LiveReaders(), 0);
        EXPECT_EQ(m_pEngine->Release(), 0u) << "the source released every reference";
        EXPECT_EQ(MfCanUnloadNow(), S_OK);
    }

    // Start at rt (VT_EMPTY when null) and check the three events; the
    // stream is taken from MENewStream the first time.
    void StartAndExpect(const LONGLONG* prt, MediaEventType metStream, MediaEventType metSource,
                        MediaEventType metStreamStarted, LONGLONG rtExpected) {
        // Left as VT_EMPTY, the variant asks the source to go on from its current position instead
        // of naming one.
        PROPVARIANT var;
        PropVariantInit(&var);
        if (prt != nullptr) {
            var = MfTime(*prt);
        }
        ASSERT_EQ(m_pSource->Start(m_pPD.Get(), nullptr, &var), S_OK);
        PROPVARIANT value;
        PropVariantInit(&value);
        // The stream's announcement must come out of the source's queue before the started or
        // seeked event.
        ASSERT_EQ(MfNextEventType(m_pSource.Get(), nullptr, &value), metStream);
        ASSERT_EQ(value.vt, VT_UNKNOWN);
        if (!m_pStream) {
            ASSERT_EQ(value.punkVal->QueryInterface(IID_IMFMediaStream, m_pStream.AsVoid()), S_OK);
        }
        // Drops the reference the event value holds on the stream; kept, it would outlive the test
        // and upset the counts in TearDown.
        PropVariantClear(&value);
        CComRef<IMFMediaEvent> pEvent;
        MfNextEvent(m_pSource.Get(), pEvent);
        ASSERT_TRUE(pEvent);
        MediaEventType met = 0;
        pEvent->GetType(&met);
        EXPECT_EQ(met, metSource);
        pEvent->GetValue(&value);
        // A start at a given position echoes that position as the event's value. A start with
        // VT_EMPTY has none to echo, so the place it resumed from is read from an attribute
        // instead.
        if (prt != nullptr) {
            EXPECT_EQ(value.vt, VT_I8);
            EXPECT_EQ(value.hVal.QuadPart, *prt);
        } else {
            // Begins as all ones, which is -1 as LONGLONG, so an attribute that was never written
            // cannot pass for a position.
            UINT64 actual = ~0ull;
            EXPECT_EQ(pEvent->GetUINT64(MF_EVENT_SOURCE_ACTUAL_START, &actual), S_OK);
            EXPECT_EQ(LONGLONG(actual), rtExpected);
        }
        PropVariantClear(&value);
        // The stream's event carries the position in both cases, including a resume.
        ASSERT_EQ(MfNextEventType(m_pStream.Get(), nullptr, &value), metStreamStarted);
        EXPECT_EQ(value.vt, VT_I8);
        EXPECT_EQ(value.hVal.QuadPart, rtExpected);
        PropVariantClear(&value);
    }

    // One request answered with a sample; its piece.
    MfPiece RequestOne() {
        // EXPECT and not ASSERT, since gtest's fatal checks can only be used in functions
        // returning void.
        EXPECT_EQ(m_pStream->RequestSample(nullptr), S_OK);
        PROPVARIANT value;
        PropVariantInit(&value);
        EXPECT_EQ(MfNextEventType(m_pStream.Get(), nullptr, &value), MEMediaSample);
        MfPiece piece;
        // Without a sample there is no object to query, and the caller gets a default-made piece.
        if (value.vt == VT_UNKNOWN) {
            CComRef<IMFSample> pSample;
            value.punkVal->QueryInterface(IID_IMFSample, pSample.AsVoid());
            piece = MfPieceOf(pSample.Get());
        }
        PropVariantClear(&value);
        return piece;
    }

    // Holds the one reference the test owns, given back by hand in TearDown.
    CTestEngine* m_pEngine = nullptr;
    CComRef<IMFMediaSource> m_pSource;
    CComRef<IMFPresentationDescriptor> m_pPD;
    CComRef<IMFMediaStream> m_pStream;
};

// Requests one sample at a time until the end. off is the stream offset the next piece must begin
// at, so a gap, a repeat or a reordering breaks the pattern check.
TEST_F(MfEvents, PlaysToOneEndOfStreamAndOneEndOfPresentation) {
    CWatchdog watchdog;
    const LONGLONG zero = 0;
    StartAndExpect(&zero, MENewStream, MESourceStarted, MEStreamStarted, 0);
    uint64_t off = 0;
    bool first = true;
    for (;;) {
        ASSERT_EQ(m_pStream->RequestSample(nullptr), S_OK);
        PROPVARIANT value;
        PropVariantInit(&value);
        const MediaEventType met = MfNextEventType(m_pStream.Get(), nullptr, &value);
        if (met == MEEndOfStream) {
            break;
        }
        ASSERT_EQ(met, MEMediaSample);
        CComRef<IMFSample> pSample;
        value.punkVal->QueryInterface(IID_IMFSample, pSample.AsVoid());
        PropVariantClear(&value);
        const MfPiece piece = MfPieceOf(pSample.Get());
        // The mismatch position equals the piece's size when every byte matches.
        ASSERT_EQ(FirstPatternMismatch(piece.bytes.data(), piece.bytes.size(), off),
                  piece.bytes.size());
        EXPECT_EQ(piece.discontinuity, first);
        EXPECT_TRUE(piece.cleanPoint);
        // A piece is at most a sixteenth of a second: 48000 / 16 = 3000 frames, at 4 bytes each
        // 12000 bytes.
        EXPECT_LE(piece.bytes.size(), 48000u / 16 * 4);
        first = false;
        off += piece.bytes.size();
    }
    EXPECT_EQ(off, 48000u * 4);
    EXPECT_EQ(MfNextEventType(m_pSource.Get()), MEEndOfPresentation);
    // Once the end is reached a request is refused by its return code and queues nothing, so the
    // two checks below also prove that neither end event comes twice.
    EXPECT_EQ(m_pStream->RequestSample(nullptr), MF_E_END_OF_STREAM);
    EXPECT_TRUE(MfNoEventNow(m_pSource.Get()));
    EXPECT_TRUE(MfNoEventNow(m_pStream.Get()));
}

// Stopped, paused and started each answer as documented; a request made
// while paused is kept and answered on the resume, which reports where it
// resumed.
TEST_F(MfEvents, StatesAnswerAsDocumented) {
    CWatchdog watchdog;
    EXPECT_EQ(m_pSource->Pause(), MF_E_INVALID_STATE_TRANSITION);
    // One unit past the end of the one-second source.
    PROPVARIANT past = MfTime(kUnitsPerSecond + 1);
    EXPECT_EQ(m_pSource->Start(m_pPD.Get(), nullptr, &past), MF_E_INVALIDREQUEST);
    // An arbitrary time format. The position passed with it is valid, so the format alone can
    // cause the refusal.
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    PROPVARIANT zeroVar = MfTime(0);
    EXPECT_EQ(m_pSource->Start(m_pPD.Get(), &other, &zeroVar), MF_E_UNSUPPORTED_TIME_FORMAT);
    // Refused calls leave no event behind, and the next start still counts as the first one, with
    // MENewStream.
    EXPECT_TRUE(MfNoEventNow(m_pSource.Get()));

    const LONGLONG zero = 0;
    StartAndExpect(&zero, MENewStream, MESourceStarted, MEStreamStarted, 0);
    const MfPiece first = RequestOne();
    EXPECT_TRUE(first.discontinuity);
    EXPECT_EQ(first.time, 0);

    ASSERT_EQ(m_pSource->Pause(), S_OK);
    EXPECT_EQ(MfNextEventType(m_pStream.Get()), MEStreamPaused);
    EXPECT_EQ(MfNextEventType(m_pSource.Get()), MESourcePaused);
    EXPECT_EQ(m_pSource->Pause(), MF_E_INVALID_STATE_TRANSITION);
    ASSERT_EQ(m_pStream->RequestSample(nullptr), S_OK);
    // Gives a wrongly delivered sample time to arrive before the queue is found empty.
    Sleep(20);
    EXPECT_TRUE(MfNoEventNow(m_pStream.Get())) << "a request while paused waits";
    // The resume position is the end of the piece already delivered: a first piece of 3000 frames
    // lasts 625000 units, so playing goes on at 625000.
    StartAndExpect(nullptr, MEUpdatedStream, MESourceStarted, MEStreamStarted,
                   first.time + first.duration);
    PROPVARIANT value;
    PropVariantInit(&value);
    // No new request is made here; this sample answers the one queued during the pause.
    ASSERT_EQ(MfNextEventType(m_pStream.Get(), nullptr, &value), MEMediaSample);
    CComRef<IMFSample> pSample;
    value.punkVal->QueryInterface(IID_IMFSample, pSample.AsVoid());
    PropVariantClear(&value);
    const MfPiece resumed = MfPieceOf(pSample.Get());
    EXPECT_EQ(resumed.time, first.time + first.duration) << "nothing lost over the pause";
    EXPECT_FALSE(resumed.discontinuity);

    // A seek while started: MESourceSeeked and MEStreamSeeked, the next
    // sample from the frame the position lies in, a discontinuity.
    const LONGLONG half = kUnitsPerSecond / 2 + 7;
    StartAndExpect(&half, MEUpdatedStream, MESourceSeeked, MEStreamSeeked, half);
    const MfPiece seeked = RequestOne();
    EXPECT_EQ(seeked.time, LONGLONG(24000) * kUnitsPerSecond / 48000);
    EXPECT_EQ(PatternOffsetAt(seeked.bytes.data(), seeked.bytes.size()), 24000u * 4);
    EXPECT_TRUE(seeked.discontinuity);

    ASSERT_EQ(m_pSource->Stop(), S_OK);
    EXPECT_EQ(MfNextEventType(m_pStream.Get()), MEStreamStopped);
    EXPECT_EQ(MfNextEventType(m_pSource.Get()), MESourceStopped);
    // Unlike a paused stream, a stopped one refuses the request instead of keeping it.
    EXPECT_EQ(m_pStream->RequestSample(nullptr), MF_E_MEDIA_SOURCE_WRONGSTATE);
    EXPECT_EQ(m_pSource->Pause(), MF_E_INVALID_STATE_TRANSITION);
}

// A start after the end of the stream plays again from its position.
TEST_F(MfEvents, StartAfterTheEndPlaysAgain) {
    CWatchdog watchdog;
    // 9900000 units, which leaves 480 frames, so the end comes quickly.
    const LONGLONG nearEnd = kUnitsPerSecond - kUnitsPerSecond / 100;
    StartAndExpect(&nearEnd, MENewStream, MESourceStarted, MEStreamStarted, nearEnd);
    for (;;) {
        ASSERT_EQ(m_pStream->RequestSample(nullptr), S_OK);
        PROPVARIANT value;
        PropVariantInit(&value);
        const MediaEventType met = MfNextEventType(m_pStream.Get(), nullptr, &value);
        PropVariantClear(&value);
        if (met == MEEndOfStream) {
            break;
        }
        ASSERT_EQ(met, MEMediaSample);
    }
    EXPECT_EQ(MfNextEventType(m_pSource.Get()), MEEndOfPresentation);
    const LONGLONG zero = 0;
    // Reaching the end does not stop the source, so a start with a position counts as a seek, and
    // requests are accepted again.
    StartAndExpect(&zero, MEUpdatedStream, MESourceSeeked, MEStreamSeeked, 0);
    const MfPiece again = RequestOne();
    EXPECT_EQ(again.time, 0);
    EXPECT_EQ(FirstPatternMismatch(again.bytes.data(), again.bytes.size(), 0), again.bytes.size());
}

// After Shutdown every method answers MF_E_SHUTDOWN and the engine is free.
TEST_F(MfEvents, ShutdownAnswersShutdownEverywhere) {
    CWatchdog watchdog;
    const LONGLONG zero = 0;
    StartAndExpect(&zero, MENewStream, MESourceStarted, MEStreamStarted, 0);
    RequestOne();
    ASSERT_EQ(m_pSource->Shutdown(), S_OK);
    EXPECT_EQ(m_pEngine->LiveReaders(), 0);
    // m_pSource is still held here, so it is Shutdown itself, not the last release, that must give
    // up the engine.
    EXPECT_EQ(m_pEngine->RefCount(), 1) << "only the test's own reference";
    PROPVARIANT var = MfTime(0);
    DWORD dw = 0;
    CComRef<IMFPresentationDescriptor> pPD;
    CComRef<IMFMediaEvent> pEvent;
    CComRef<IMFMediaSource> pFromStream;
    // The arguments from here on would be valid on a running source, so the state alone explains
    // each refusal.
    EXPECT_EQ(m_pSource->Start(m_pPD.Get(), nullptr, &var), MF_E_SHUTDOWN);
    EXPECT_EQ(m_pSource->Stop(), MF_E_SHUTDOWN);
    EXPECT_EQ(m_pSource->Pause(), MF_E_SHUTDOWN);
    EXPECT_EQ(m_pSource->Shutdown(), MF_E_SHUTDOWN);
    EXPECT_EQ(m_pSource->GetCharacteristics(&dw), MF_E_SHUTDOWN);
    EXPECT_EQ(m_pSource->CreatePresentationDescriptor(&pPD), MF_E_SHUTDOWN);
    // With the no-wait flag, a queue that failed to refuse would return at once and not block the
    // test.
    EXPECT_EQ(m_pSource->GetEvent(MF_EVENT_FLAG_NO_WAIT, &pEvent), MF_E_SHUTDOWN);
    EXPECT_EQ(m_pSource->QueueEvent(MEUnknown, GUID_NULL, S_OK, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(m_pStream->RequestSample(nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(m_pStream->GetMediaSource(&pFromStream), MF_E_SHUTDOWN);
    EXPECT_EQ(m_pStream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &pEvent), MF_E_SHUTDOWN);
    CComRef<IKvTracksReader> pControl;
    // QueryInterface still succeeds after Shutdown; it is the methods behind the interface that
    // refuse.
    ASSERT_EQ(m_pSource->QueryInterface(IID_IKvTracksReader, pControl.AsVoid()), S_OK);
    EXPECT_EQ(pControl->SetTracks(m_pEngine->Unknown()), MF_E_SHUTDOWN);
    CComRef<IKvMediaSourceStop> pStop;
    ASSERT_EQ(m_pSource->QueryInterface(IID_IKvMediaSourceStop, pStop.AsVoid()), S_OK);
    EXPECT_EQ(pStop->SetStopPosition(0), MF_E_SHUTDOWN);
    // m_pStream outlives the source here and must not hold the engine either.
    m_pSource.Reset();
    EXPECT_EQ(m_pEngine->RefCount(), 1);
}

// Shutdown while requests are queued and a fill may be running: nothing is
// delivered after it, nothing leaks, nothing hangs.
TEST_F(MfEvents, ShutdownRacingPendingRequests) {
    CWatchdog watchdog;
    const LONGLONG zero = 0;
    StartAndExpect(&zero, MENewStream, MESourceStarted, MEStreamStarted, 0);
    // Eight pieces of at most 3000 frames are half the source at most, so Shutdown arrives before
    // the end of the stream.
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(m_pStream->RequestSample(nullptr), S_OK);
    }
    ASSERT_EQ(m_pSource->Shutdown(), S_OK);
    // Read straight after Shutdown returns, so any running fill must have let go of its reader by
    // then.
    EXPECT_EQ(m_pEngine->LiveReaders(), 0);
    EXPECT_EQ(m_pEngine->RefCount(), 1);
}

// The rate support: forward only, no thinning; SetRate says so with
// MESourceRateChanged.
TEST_F(MfEvents, RateSupportAndControl) {
    CComRef<IMFGetService> pService;
    ASSERT_EQ(m_pSource->QueryInterface(IID_IMFGetService, pService.AsVoid()), S_OK);
    CComRef<IMFRateSupport> pSupport;
    CComRef<IMFRateControl> pControl;
    ASSERT_EQ(pService->GetService(MF_RATE_CONTROL_SERVICE, IID_IMFRateSupport, pSupport.AsVoid()),
              S_OK);
    ASSERT_EQ(pService->GetService(MF_RATE_CONTROL_SERVICE, IID_IMFRateControl, pControl.AsVoid()),
              S_OK);
    float rate = -1.0f;
    EXPECT_EQ(pSupport->GetSlowestRate(MFRATE_FORWARD, FALSE, &rate), S_OK);
    EXPECT_EQ(rate, 0.0f);
    EXPECT_EQ(pSupport->GetFastestRate(MFRATE_FORWARD, FALSE, &rate), S_OK);
    EXPECT_GE(rate, 2.0f);
    EXPECT_EQ(pSupport->GetSlowestRate(MFRATE_REVERSE, FALSE, &rate), MF_E_REVERSE_UNSUPPORTED);
    EXPECT_EQ(pSupport->GetFastestRate(MFRATE_FORWARD, TRUE, &rate), MF_E_THINNING_UNSUPPORTED);
    EXPECT_EQ(pSupport->IsRateSupported(FALSE, -1.0f, &rate), MF_E_REVERSE_UNSUPPORTED);
    EXPECT_EQ(pSupport->IsRateSupported(TRUE, 1.0f, &rate), MF_E_THINNING_UNSUPPORTED);
    EXPECT_EQ(pSupport->IsRateSupported(FALSE, 2.0f, &rate), S_OK);
    EXPECT_EQ(rate, 2.0f);
    // The refused rate must queue no event: the next one read has to be the change to 2.0.
    EXPECT_EQ(pControl->SetRate(FALSE, -2.0f), MF_E_REVERSE_UNSUPPORTED);
    ASSERT_EQ(pControl->SetRate(FALSE, 2.0f), S_OK);
    PROPVARIANT value;
    PropVariantInit(&value);
    ASSERT_EQ(MfNextEventType(m_pSource.Get(), nullptr, &value), MESourceRateChanged);
    EXPECT_EQ(value.vt, VT_R4);
    EXPECT_EQ(value.fltVal, 2.0f);
    // Starts as TRUE so that the check below passes only if GetRate writes it.
    BOOL thin = TRUE;
    EXPECT_EQ(pControl->GetRate(&thin, &rate), S_OK);
    EXPECT_EQ(rate, 2.0f);
    EXPECT_FALSE(thin);

    // The times stay positions.
    const LONGLONG zero = 0;
    StartAndExpect(&zero, MENewStream, MESourceStarted, MEStreamStarted, 0);
    const MfPiece a = RequestOne();
    const MfPiece b = RequestOne();
    EXPECT_EQ(b.time, a.time + a.duration);
    // 3000 frames last 625000 units at double rate too; they are not halved to 312500.
    EXPECT_EQ(a.duration, LONGLONG(3000) * kUnitsPerSecond / 48000);
}

} // namespace
