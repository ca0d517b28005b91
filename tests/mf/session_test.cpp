// The media source in Wine's media session with the Sample Grabber sink:
// clocked and unclocked it plays to MESessionEnded with nothing lost or
// doubled (the pieces the source reader gets), Close completes, and 100
// runs in a row end without a hang. A rate change while running reaches
// the source and leaves the time stamps alone; a pause, then a start at a
// position, resumes from the frame that position lies in.
#include "mf/support/mf_rig.h"
#include "support/test_engine.h"
#include "support/units.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

// Records every sample the grabber sink processes.
class CGrabber : public IMFSampleGrabberSinkCallback {
public:
    // No reference is added, because the counts below are fixed and the object's lifetime is that
    // of the test's local variable.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFClockStateSink) ||
            IsEqualIID(riid, IID_IMFSampleGrabberSinkCallback)) {
            *ppv = static_cast<IMFSampleGrabberSinkCallback*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The constant counts never reach 0, so nothing deletes the object. The grabber has to outlive
    // the session that calls it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
    STDMETHODIMP OnClockStop(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockPause(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockRestart(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockSetRate(MFTIME, float) override { return S_OK; }
    STDMETHODIMP OnSetPresentationClock(IMFPresentationClock*) override { return S_OK; }
    // The bytes belong to the sink only for the length of this call, so they are copied. The copy
    // is made before the lock is taken, which keeps the locked part down to one push.
    STDMETHODIMP OnProcessSample(REFGUID, DWORD, LONGLONG llTime, LONGLONG llDuration,
                                 const BYTE* pb, DWORD cb) override {
        MfPiece piece;
        piece.bytes.assign(pb, pb + cb);
        piece.time = llTime;
        piece.duration = llDuration;
        std::lock_guard<std::mutex> lock(m_lock);
        m_pieces.push_back(std::move(piece));
        return S_OK;
    }
    STDMETHODIMP OnShutdown() override { return S_OK; }

    // A copy is returned, so the caller can walk it without the lock while samples are still
    // arriving.
    std::vector<MfPiece> Pieces() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pieces;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pieces.size();
    }

private:
    std::mutex m_lock;
    std::vector<MfPiece> m_pieces;
};

struct SessionResult {
    bool bEnded = false;
    bool bClosed = false;
    // E_PENDING stays when no MESessionRateChanged arrives, so comparing with S_OK catches a
    // missing event as well as a refused rate.
    HRESULT hrRateChanged = E_PENDING;
    HRESULT hrError = S_OK;
};

// Source -> grabber sink through a session; onStarted runs on the test's
// thread at the first MESessionStarted, with the session.
HRESULT RunSession(IMFMediaSource* pSource, CGrabber& grabber, bool bClocked, SessionResult& out,
                   const std::function<void(IMFMediaSession*)>& onStarted = {}) {
    CComRef<IMFMediaSession> pSession;
    HRESULT hr = MFCreateMediaSession(nullptr, &pSession);
    CComRef<IMFPresentationDescriptor> pPD;
    if (SUCCEEDED(hr)) {
        hr = pSource->CreatePresentationDescriptor(&pPD);
    }
    BOOL bSelected = FALSE;
    CComRef<IMFStreamDescriptor> pSD;
    CComRef<IMFMediaTypeHandler> pHandler;
    CComRef<IMFMediaType> pType;
    CComRef<IMFActivate> pActivate;
    CComRef<IMFTopology> pTopology;
    CComRef<IMFTopologyNode> pSourceNode;
    CComRef<IMFTopologyNode> pOutputNode;
    if (SUCCEEDED(hr)) {
        hr = pPD->GetStreamDescriptorByIndex(0, &bSelected, &pSD);
    }
    if (SUCCEEDED(hr)) {
        hr = pSD->GetMediaTypeHandler(&pHandler);
    }
    if (SUCCEEDED(hr)) {
        hr = pHandler->GetCurrentMediaType(&pType);
    }
    if (SUCCEEDED(hr)) {
        // The sink is given the stream's own current type, so the grabbed bytes can be compared
        // directly with what the source reader delivers.
        hr = MFCreateSampleGrabberSinkActivate(pType.Get(), &grabber, &pActivate);
    }
    if (SUCCEEDED(hr) && !bClocked) {
        // Without a clock to wait for, the sink hands on each sample as it comes instead of at its
        // presentation time.
        hr = pActivate->SetUINT32(MF_SAMPLEGRABBERSINK_IGNORE_CLOCK, TRUE);
    }
    if (SUCCEEDED(hr)) {
        hr = MFCreateTopology(&pTopology);
    }
    if (SUCCEEDED(hr)) {
        hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE, &pSourceNode);
    }
    if (SUCCEEDED(hr)) {
        // A source stream node needs all three attributes: the source, its presentation descriptor
        // and the stream descriptor taken from that same descriptor.
        pSourceNode->SetUnknown(MF_TOPONODE_SOURCE, pSource);
        pSourceNode->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, pPD.Get());
        pSourceNode->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, pSD.Get());
        hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &pOutputNode);
    }
    if (SUCCEEDED(hr)) {
        pOutputNode->SetObject(pActivate.Get());
        pTopology->AddNode(pSourceNode.Get());
        pTopology->AddNode(pOutputNode.Get());
        hr = pSourceNode->ConnectOutput(0, pOutputNode.Get(), 0);
    }
    if (SUCCEEDED(hr)) {
        hr = pSession->SetTopology(0, pTopology.Get());
    }
    PROPVARIANT empty;
    PropVariantInit(&empty);
    if (SUCCEEDED(hr)) {
        // The null GUID selects 100 ns units, and an empty variant means the current position,
        // which for a new session is the beginning.
        hr = pSession->Start(&GUID_NULL, &empty);
    }
    if (FAILED(hr)) {
        // The pointer is null when creating the session was the step that failed.
        if (pSession) {
            pSession->Shutdown();
        }
        return hr;
    }
    bool bStarted = false;
    bool bClosing = false;
    // Only empty polls count towards the limit, so it bounds idle time, not playing time. Running
    // out still returns S_OK with bClosed false, so a caller learns of a hang from the result
    // fields.
    for (int waited = 0; waited < 30000 && !out.bClosed;) {
        CComRef<IMFMediaEvent> pEvent;
        if (pSession->GetEvent(MF_EVENT_FLAG_NO_WAIT, &pEvent) != S_OK) {
            Sleep(1);
            ++waited;
            continue;
        }
        MediaEventType met = 0;
        HRESULT hrStatus = S_OK;
        pEvent->GetType(&met);
        pEvent->GetStatus(&hrStatus);
        // The first failure is kept, and it also makes the loop close the session. A failed rate
        // change is left out, since it has its own field and playback should go on to the end.
        if (FAILED(hrStatus) && out.hrError == S_OK && met != MESessionRateChanged) {
            out.hrError = hrStatus;
        }
        switch (met) {
        case MESessionStarted:
            // A later start, such as the one after a pause, raises MESessionStarted again. The
            // flag keeps onStarted from running a second time.
            if (!bStarted && onStarted) {
                bStarted = true;
                onStarted(pSession.Get());
            }
            break;
        case MESessionRateChanged:
            out.hrRateChanged = hrStatus;
            break;
        case MESessionEnded:
            out.bEnded = true;
            break;
        case MESessionClosed:
            out.bClosed = true;
            break;
        default:
            break;
        }
        // Close is asynchronous, so it is asked for once, after the end or the first error, and
        // the loop goes on until MESessionClosed arrives.
        if (!bClosing && (out.bEnded || FAILED(out.hrError))) {
            bClosing = true;
            pSession->Close();
        }
    }
    // The session is shut down before the source it was using. The source cannot be used again
    // after this, so each run needs a new one.
    pSession->Shutdown();
    pSource->Shutdown();
    return S_OK;
}

class MfSession : public ::testing::Test {
protected:
    void TearDown() override {
        // The pointer is still null if a test ends before it has made its engine.
        if (m_pEngine != nullptr) {
            EXPECT_EQ(m_pEngine->LiveReaders(), 0);
            EXPECT_EQ(m_pEngine->Release(), 0u) << "every reference released";
        }
    }
    // The source reader's pieces of the engine, the reference.
    std::vector<MfPiece> ReaderPieces() {
        // The reference is read through a source of its own, shut down before the session runs, so
        // the two share only the engine.
        CComRef<IMFMediaSource> pSource;
        EXPECT_EQ(MfCreateSource(m_pEngine->Unknown(), &pSource), S_OK);
        std::vector<MfPiece> pieces;
        EXPECT_EQ(MfReadAllSync(pSource.Get(), pieces), S_OK);
        pSource->Shutdown();
        return pieces;
    }
    CTestEngine* m_pEngine = nullptr;
};

void ExpectSameAs(const std::vector<MfPiece>& got, const std::vector<MfPiece>& want) {
    // Equal sizes are needed before indexing both lists. A failed ASSERT returns from this helper
    // only, and the calling test goes on.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].bytes, want[i].bytes);
        EXPECT_EQ(got[i].time, want[i].time);
        EXPECT_EQ(got[i].duration, want[i].duration);
    }
}

TEST_F(MfSession, ClockedAndUnclockedPlayEverySampleOnce) {
    CWatchdog watchdog(120);
    TestEngineConfig config;
    config.sampleRate = 48000;
    // 48000 frames at 48000 Hz last one second, which is about what the clocked pass takes.
    config.lengthFrames = 48000;
    m_pEngine = CTestEngine::Create(config);
    const std::vector<MfPiece> want = ReaderPieces();
    // The first pass ignores the clock and the second follows it. Each makes its own source, and
    // both must match the same reference, piece by piece.
    for (int clocked = 0; clocked < 2; ++clocked) {
        SCOPED_TRACE(clocked ? "clocked" : "unclocked");
        CComRef<IMFMediaSource> pSource;
        ASSERT_EQ(MfCreateSource(m_pEngine->Unknown(), &pSource), S_OK);
        CGrabber grabber;
        SessionResult result;
        ASSERT_EQ(RunSession(pSource.Get(), grabber, clocked != 0, result), S_OK);
        EXPECT_TRUE(result.bEnded);
        EXPECT_TRUE(result.bClosed);
        EXPECT_EQ(result.hrError, S_OK);
        ExpectSameAs(grabber.Pieces(), want);
    }
}

TEST_F(MfSession, HundredRunsInARowEnd) {
    CWatchdog watchdog(240);
    TestEngineConfig config;
    config.sampleRate = 44100;
    // 44100 / 4 gives 11025 frames, a quarter of a second. Runs this short, and unclocked, put the
    // weight on starting, ending and closing.
    config.lengthFrames = 44100 / 4;
    m_pEngine = CTestEngine::Create(config);
    const std::vector<MfPiece> want = ReaderPieces();
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE(run);
        CComRef<IMFMediaSource> pSource;
        ASSERT_EQ(MfCreateSource(m_pEngine->Unknown(), &pSource), S_OK);
        CGrabber grabber;
        SessionResult result;
        ASSERT_EQ(RunSession(pSource.Get(), grabber, false, result), S_OK);
        // These are ASSERTs so that the first bad run stops the loop, and the trace names its
        // number. Only the piece count is compared here, not the contents.
        ASSERT_TRUE(result.bEnded);
        ASSERT_TRUE(result.bClosed);
        ASSERT_EQ(grabber.Count(), want.size());
    }
    EXPECT_EQ(m_pEngine->LiveReaders(), 0);
}

// SetRate(2.0) on the running session reaches the source (the session's
// MESessionRateChanged carries the source's answer); the stamps stay the
// positions.
TEST_F(MfSession, RateChangeWhileRunningKeepsTheStamps) {
    CWatchdog watchdog(120);
    TestEngineConfig config;
    config.sampleRate = 48000;
    config.lengthFrames = 48000;
    m_pEngine = CTestEngine::Create(config);
    const std::vector<MfPiece> want = ReaderPieces();
    CComRef<IMFMediaSource> pSource;
    ASSERT_EQ(MfCreateSource(m_pEngine->Unknown(), &pSource), S_OK);
    CGrabber grabber;
    SessionResult result;
    ASSERT_EQ(RunSession(pSource.Get(), grabber, true, result,
                         [](IMFMediaSession* pSession) {
                             // This runs inside RunSession's event loop, so the
                             // MESessionRateChanged that answers it is read by that loop after the
                             // lambda returns.
                             CComRef<IMFRateControl> pRate;
                             ASSERT_EQ(MFGetService(pSession, MF_RATE_CONTROL_SERVICE,
                                                    IID_IMFRateControl, pRate.AsVoid()),
                                       S_OK);
                             // FALSE asks for the rate without thinning, so every sample is still
                             // due and the full comparison below holds.
                             EXPECT_EQ(pRate->SetRate(FALSE, 2.0f), S_OK);
                         }),
              S_OK);
    EXPECT_TRUE(result.bEnded);
    EXPECT_EQ(result.hrRateChanged, S_OK);
    ExpectSameAs(grabber.Pieces(), want);
}

// Pause, then start at T: the session seeks the source, and the frame T
// lies in arrives stamped with its time, followed by the rest to the end.
// (Wine's session delivers what its sink had queued before the pause as
// well, so the pieces are matched by their frames, not their order.)
TEST_F(MfSession, PauseThenStartAtAPosition) {
    CWatchdog watchdog(120);
    TestEngineConfig config;
    config.sampleRate = 48000;
    config.lengthFrames = 48000 * 2;
    m_pEngine = CTestEngine::Create(config);
    const LONGLONG t = 15000000; // 1.5 s
    CComRef<IMFMediaSource> pSource;
    ASSERT_EQ(MfCreateSource(m_pEngine->Unknown(), &pSource), S_OK);
    CGrabber grabber;
    SessionResult result;
    ASSERT_EQ(RunSession(pSource.Get(), grabber, true, result,
                         [&grabber, t](IMFMediaSession* pSession) {
                             // Two grabbed samples show that data is flowing before the pause. The
                             // wait has no limit of its own; the watchdog covers the whole test.
                             while (grabber.Count() < 2) {
                                 Sleep(1);
                             }
                             ASSERT_EQ(pSession->Pause(), S_OK);
                             // RunSession's loop stands still while this lambda runs, so the
                             // events have to be taken here. Those ahead of MESessionPaused are
                             // dropped and the loop never sees them.
                             for (;;) {
                                 CComRef<IMFMediaEvent> pEvent;
                                 ASSERT_EQ(pSession->GetEvent(0, &pEvent), S_OK);
                                 MediaEventType met = 0;
                                 pEvent->GetType(&met);
                                 if (met == MESessionPaused) {
                                     break;
                                 }
                             }
                             PROPVARIANT var = MfTime(t);
                             // The null GUID again means 100 ns units, so the variant's 15000000
                             // is the start position itself. The events that follow are left to
                             // RunSession's loop.
                             ASSERT_EQ(pSession->Start(&GUID_NULL, &var), S_OK);
                         }),
              S_OK);
    EXPECT_TRUE(result.bEnded);
    // 15000000 * 48000 / 10000000 gives frame 72000.
    const LONGLONG frame = t * 48000 / kUnitsPerSecond;
    uint64_t after = 0;
    bool found = false;
    for (const MfPiece& p : grabber.Pieces()) {
        // The position is recovered from the bytes themselves, since pieces from before the pause
        // may be mixed in. Dividing and multiplying by 4 rounds it down to a whole frame.
        const uint64_t off = PatternOffsetAt(p.bytes.data(), p.bytes.size()) / 4 * 4;
        ASSERT_EQ(FirstPatternMismatch(p.bytes.data(), p.bytes.size(), off), p.bytes.size());
        // The stamp is the frame's time rounded down: frame 1000 gives 1000 * 10000000 / 48000 =
        // 208333.
        EXPECT_EQ(p.time, LONGLONG(off / 4) * kUnitsPerSecond / 48000);
        // A piece has to begin exactly at frame 72000. One that merely contains it does not count,
        // so the source must start its first piece after the seek at that frame.
        if (off / 4 == uint64_t(frame)) {
            found = true;
        }
        if (off / 4 >= uint64_t(frame)) {
            after += p.bytes.size();
        }
    }
    EXPECT_TRUE(found);
    // From frame 72000 to 96000 there are 24000 frames, or 96000 bytes. An exact sum fails on a
    // gap as well as on a piece delivered twice.
    EXPECT_EQ(after, uint64_t(48000 * 2 - frame) * 4);
}

} // namespace
