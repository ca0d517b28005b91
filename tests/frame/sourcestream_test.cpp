// The source stream with its worker, driven through the filters' state
// changes against the recording sink: what reaches the sink, end of stream,
// errors, stopping a worker that is blocked, media types and identity.
#include "support/com_held.h"
#include "support/graph/test_graph.h"
#include "support/graph/test_sink.h"
#include "support/graph/test_source.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

const DWORD kWaitMs = 10000;

class SourceStreamTest : public ::testing::Test {
protected:
    void Create(const TestSourceConfig& config = TestSourceConfig()) {
        m_config = config;
        m_pSource = CTestSource::Create(config);
        m_pSink = CTestSink::Create();
        ASSERT_EQ(S_OK, m_pSource->JoinFilterGraph(&m_graph, L"source"));
    }
    void Connect() {
        ASSERT_EQ(S_OK, m_pSource->OutputPin()->Connect(m_pSink->InputPin(), NULL));
        m_pSink->ClearEvents();
    }
    void TearDown() override {
        if (m_pSource == nullptr) {
            return;
        }
        StopBoth();
        m_pSource->OutputPin()->Disconnect();
        m_pSink->InputPin()->Disconnect();
        m_pSource->JoinFilterGraph(NULL, NULL);
        EXPECT_EQ(0u, m_pSource->Release());
        EXPECT_EQ(0u, m_pSink->Release());
        EXPECT_EQ(0, CBaseObject::ObjectsActive());
    }

    // As a graph does: downstream first.
    HRESULT PauseBoth() {
        EXPECT_EQ(S_OK, m_pSink->Pause());
        return m_pSource->Pause();
    }
    HRESULT RunBoth() {
        EXPECT_EQ(S_OK, m_pSink->Run(0));
        return m_pSource->Run(0);
    }
    HRESULT StopBoth() {
        EXPECT_EQ(S_OK, m_pSink->Stop());
        return m_pSource->Stop();
    }

    std::vector<SinkEvent> Received() {
        std::vector<SinkEvent> received;
        for (SinkEvent& e : m_pSink->Events()) {
            if (e.call == SinkCall::Receive) {
                received.push_back(std::move(e));
            }
        }
        return received;
    }

    // The received samples carry the ramp from byte llFirst on without a gap
    // and are stamped from 0 in this run.
    void ExpectRamp(const std::vector<SinkEvent>& received, LONGLONG llFirst, LONGLONG cbTotal) {
        LONGLONG llOffset = llFirst;
        REFERENCE_TIME tExpected = 0;
        for (size_t i = 0; i < received.size(); ++i) {
            const SinkEvent& e = received[i];
            SCOPED_TRACE(testing::Message() << "sample " << i);
            ASSERT_EQ(S_OK, e.hrTime);
            EXPECT_EQ(tExpected, e.tStart);
            LONGLONG cb = static_cast<LONGLONG>(e.bytes.size());
            EXPECT_EQ(m_pSource->Stream()->BytesToTime(llOffset - llFirst + cb), e.tStop);
            tExpected = e.tStop;
            EXPECT_TRUE(e.bSyncPoint);
            EXPECT_EQ(i == 0, e.bDiscontinuity);
            for (LONGLONG k = 0; k < cb; ++k) {
                if (e.bytes[k] != RampByte(llOffset + k)) {
                    ADD_FAILURE() << "byte " << k << " of sample " << i;
                    break;
                }
            }
            llOffset += cb;
        }
        EXPECT_EQ(llFirst + cbTotal, llOffset);
    }

    TestSourceConfig m_config;
    CTestGraph m_graph;
    CTestSource* m_pSource = nullptr;
    CTestSink* m_pSink = nullptr;
};

// A length that is not a whole number of samples: the last one is short.
TEST_F(SourceStreamTest, PlaysTheWholeRampThenEndOfStream) {
    CWatchdog watchdog("play to the end");
    TestSourceConfig config;
    config.cbLength = 4 * config.cbSample + 400;
    Create(config);
    Connect();

    ASSERT_EQ(S_OK, PauseBoth());
    ASSERT_TRUE(m_pSink->WaitFor(SinkCall::EndOfStream, 1, kWaitMs));
    std::vector<SinkEvent> received = Received();
    ASSERT_EQ(5u, received.size());
    EXPECT_EQ(400u, received.back().bytes.size());
    ExpectRamp(received, 0, config.cbLength);
    EXPECT_EQ(SinkCall::EndOfStream, m_pSink->Events().back().call);

    ASSERT_EQ(S_OK, StopBoth());
    CTestStream* pStream = m_pSource->Stream();
    EXPECT_FALSE(pStream->ThreadExists());
    EXPECT_EQ(1, pStream->ThreadCreates());
    EXPECT_EQ(1, pStream->StartPlays());
    EXPECT_EQ(1, pStream->ThreadDestroys());
    EXPECT_TRUE(m_graph.Events().empty());
}

// Every cycle starts one worker and ends it again; each run starts the ramp
// afresh. An endless stream keeps the worker busy while the state changes.
TEST_F(SourceStreamTest, RepeatedStopPauseRunStop) {
    CWatchdog watchdog("state cycles", 60);
    TestSourceConfig config;
    config.cbLength = 1LL << 36; // days of audio; its duration still fits
    Create(config);
    Connect();
    CTestStream* pStream = m_pSource->Stream();

    const int kCycles = 40;
    for (int i = 1; i <= kCycles; ++i) {
        SCOPED_TRACE(testing::Message() << "cycle " << i);
        ASSERT_EQ(S_OK, PauseBoth());
        ASSERT_TRUE(m_pSink->WaitFor(SinkCall::Receive, 1, kWaitMs));
        ASSERT_EQ(S_OK, RunBoth());
        ASSERT_EQ(S_OK, StopBoth());
        EXPECT_FALSE(pStream->ThreadExists());
        EXPECT_EQ(i, pStream->ThreadCreates());
        EXPECT_EQ(i, pStream->ThreadDestroys());
        std::vector<SinkEvent> received = Received();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(RampByte(0), received[0].bytes[0]);
        EXPECT_EQ(0, received[0].tStart);
        m_pSink->ClearEvents();
    }
    FILTER_STATE state = State_Running;
    EXPECT_EQ(S_OK, m_pSource->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
}

// A failed fill ends the stream downstream and aborts the graph with the
// fill's code.
TEST_F(SourceStreamTest, FailedFillSendsEndOfStreamAndErrorAbort) {
    CWatchdog watchdog("failed fill");
    Create();
    Connect();
    m_pSource->Stream()->FailFillAt(2, E_OUTOFMEMORY);

    ASSERT_EQ(S_OK, PauseBoth());
    ASSERT_TRUE(m_graph.WaitForEvent(EC_ERRORABORT, kWaitMs));
    ASSERT_TRUE(m_pSink->WaitFor(SinkCall::EndOfStream, 1, kWaitMs));
    EXPECT_EQ(2u, Received().size());
    std::vector<GraphEvent> events = m_graph.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(E_OUTOFMEMORY, static_cast<HRESULT>(events[0].lParam1));
    EXPECT_EQ(0, events[0].lParam2);
    EXPECT_EQ(S_OK, StopBoth());
}

// The worker's start fails: the filter stays stopped, the worker is gone and
// the allocator is not left committed, so a later start can succeed.
TEST_F(SourceStreamTest, FailedThreadStartLeavesTheFilterStopped) {
    CWatchdog watchdog("failed thread start");
    Create();
    Connect();
    CTestStream* pStream = m_pSource->Stream();
    pStream->FailThreadCreate(E_ACCESSDENIED);

    EXPECT_EQ(S_OK, m_pSink->Pause());
    EXPECT_EQ(E_ACCESSDENIED, m_pSource->Pause());
    EXPECT_FALSE(pStream->ThreadExists());
    EXPECT_EQ(1, pStream->ThreadDestroys());
    EXPECT_EQ(0, pStream->StartPlays());
    EXPECT_EQ(S_OK, StopBoth());

    pStream->FailThreadCreate(S_OK);
    ASSERT_EQ(S_OK, PauseBoth());
    EXPECT_TRUE(m_pSink->WaitFor(SinkCall::EndOfStream, 1, kWaitMs));
}

// The sink keeps every sample, so the worker soon waits in
// GetDeliveryBuffer for a buffer that never comes back; stopping decommits
// the allocator, which releases it.
TEST_F(SourceStreamTest, StopReleasesAWorkerWaitingForABuffer) {
    CWatchdog watchdog("worker waiting for a buffer");
    Create();
    Connect();
    m_pSink->SetHoldSamples(true);

    ASSERT_EQ(S_OK, PauseBoth());
    ASSERT_TRUE(
        m_pSink->WaitFor(SinkCall::Receive, static_cast<size_t>(m_config.cBuffers), kWaitMs));
    EXPECT_EQ(S_OK, StopBoth());
    EXPECT_FALSE(m_pSource->Stream()->ThreadExists());
    EXPECT_EQ(static_cast<size_t>(m_config.cBuffers), Received().size());

    // The buffers come back and the next run plays to the end.
    m_pSink->SetHoldSamples(false);
    m_pSink->ReleaseHeldSamples();
    m_pSink->ClearEvents();
    ASSERT_EQ(S_OK, PauseBoth());
    ASSERT_TRUE(m_pSink->WaitFor(SinkCall::EndOfStream, 1, kWaitMs));
    ExpectRamp(Received(), 0, m_config.cbLength);
}

// The worker is blocked inside the sink's Receive. Whoever releases it (the
// sink stopping before us, as a graph stops downstream first, or a flush
// from upstream), our Stop then completes.
TEST_F(SourceStreamTest, StopAfterTheSinkReleasesABlockedReceive) {
    struct Case {
        const char* name;
        bool bFlush;
    };
    for (const Case& c : {Case{"sink stops first", false}, Case{"flush", true}}) {
        SCOPED_TRACE(c.name);
        CWatchdog watchdog(c.name);
        Create();
        Connect();
        m_pSink->SetBlockReceive(true);
        ASSERT_EQ(S_OK, PauseBoth());
        ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs));

        HRESULT hrReleased = VFW_E_WRONG_STATE;
        if (c.bFlush) {
            EXPECT_EQ(S_OK, m_pSource->Stream()->DeliverBeginFlush());
            ASSERT_TRUE(m_pSink->WaitFor(SinkCall::Receive, 1, kWaitMs));
            EXPECT_EQ(S_OK, m_pSource->Stream()->DeliverEndFlush());
            hrReleased = S_FALSE;
        }
        EXPECT_EQ(S_OK, StopBoth());
        EXPECT_FALSE(m_pSource->Stream()->ThreadExists());
        std::vector<SinkEvent> received = Received();
        ASSERT_EQ(1u, received.size());
        EXPECT_EQ(hrReleased, received[0].hrReturned);
        // A refused sample ends the run without end of stream.
        EXPECT_EQ(0u, m_pSink->CountOf(SinkCall::EndOfStream));

        TearDown();
        m_pSource = nullptr;
    }
}

TEST_F(SourceStreamTest, OffersExactlyOneMediaType) {
    Create();
    CTestStream* pStream = m_pSource->Stream();
    AM_MEDIA_TYPE amt = {};
    ASSERT_EQ(S_OK, CreateAudioMediaType(&pStream->Format(), &amt, TRUE));
    CMediaType expected(amt);
    FreeMediaType(amt);

    struct Case {
        int iPosition;
        HRESULT hr;
    };
    for (const Case& c : {Case{-1, E_INVALIDARG}, Case{0, S_OK}, Case{1, VFW_S_NO_MORE_ITEMS},
                          Case{7, VFW_S_NO_MORE_ITEMS}}) {
        SCOPED_TRACE(c.iPosition);
        CMediaType mt;
        EXPECT_EQ(c.hr, pStream->GetMediaType(c.iPosition, &mt));
        if (c.hr == S_OK) {
            EXPECT_TRUE(mt == expected);
        }
    }
    EXPECT_EQ(S_OK, pStream->CheckMediaType(&expected));
    CMediaType other = expected;
    reinterpret_cast<WAVEFORMATEX*>(other.Format())->nSamplesPerSec = 44100;
    EXPECT_EQ(E_FAIL, pStream->CheckMediaType(&other));

    CComRef<IEnumMediaTypes> pEnum;
    ASSERT_EQ(S_OK, m_pSource->OutputPin()->EnumMediaTypes(&pEnum));
    AM_MEDIA_TYPE* apmt[2] = {};
    ULONG cFetched = 0;
    EXPECT_EQ(S_FALSE, pEnum->Next(2, apmt, &cFetched));
    ASSERT_EQ(1u, cFetched);
    EXPECT_TRUE(CMediaType(*apmt[0]) == expected);
    DeleteMediaType(apmt[0]);
    pEnum.Reset();
}

// IMediaSeeking on the pin is the seeking part, whose IUnknown is the pin's:
// every route between the two interfaces meets the same identity, and its
// references count on the filter.
TEST_F(SourceStreamTest, PinAndSeekingShareOneIdentity) {
    Create();
    IPin* pPin = m_pSource->OutputPin();

    CComRef<IMediaSeeking> pSeeking;
    ASSERT_EQ(S_OK, pPin->QueryInterface(IID_IMediaSeeking, pSeeking.AsVoid()));
    EXPECT_EQ(static_cast<IMediaSeeking*>(m_pSource->Stream()), pSeeking);

    CComRef<IPin> pPinAgain;
    ASSERT_EQ(S_OK, pSeeking.As(IID_IPin, &pPinAgain));
    EXPECT_EQ(pPin, pPinAgain);

    CComRef<IUnknown> pUnkFromPin;
    CComRef<IUnknown> pUnkFromSeeking;
    ASSERT_EQ(S_OK, pPin->QueryInterface(IID_IUnknown, pUnkFromPin.AsVoid()));
    ASSERT_EQ(S_OK, pSeeking.As(IID_IUnknown, &pUnkFromSeeking));
    EXPECT_EQ(pUnkFromPin, pUnkFromSeeking);

    // One reference on the filter from Create plus the four taken above.
    EXPECT_EQ(6u, pSeeking->AddRef());
    EXPECT_EQ(5u, pSeeking->Release());
    pUnkFromSeeking.Reset();
    pUnkFromPin.Reset();
    pPinAgain.Reset();
    EXPECT_EQ(1u, ReleaseHeld(pSeeking));

    // The filter itself has no seeking interface.
    IMediaSeeking* pFilterSeeking = reinterpret_cast<IMediaSeeking*>(1);
    EXPECT_EQ(E_NOINTERFACE, m_pSource->QueryInterface(IID_IMediaSeeking,
                                                       reinterpret_cast<void**>(&pFilterSeeking)));
    EXPECT_EQ(nullptr, pFilterSeeking);
}

IMediaSeeking* SeekingOf(IPin* pPin) {
    IMediaSeeking* pSeeking = NULL;
    EXPECT_EQ(S_OK, pPin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking)));
    return pSeeking;
}

// While stopped a new range is only stored; the next run plays exactly it.
TEST_F(SourceStreamTest, PositionsSetWhileStoppedTakeEffectAtTheNextRun) {
    CWatchdog watchdog("positions while stopped");
    Create();
    Connect();
    IMediaSeeking* pSeeking = SeekingOf(m_pSource->OutputPin());
    CTestStream* pStream = m_pSource->Stream();
    LONGLONG llStart = pStream->BytesToTime(m_config.cbSample);
    LONGLONG llStop = pStream->BytesToTime(3 * m_config.cbSample);
    EXPECT_EQ(S_OK, pSeeking->SetPositions(&llStart, AM_SEEKING_AbsolutePositioning, &llStop,
                                           AM_SEEKING_AbsolutePositioning));
    pSeeking->Release();
    EXPECT_EQ((std::vector<std::string>{"ChangeStop", "ChangeStart"}), pStream->SeekLog());
    EXPECT_TRUE(m_pSink->Events().empty());
    EXPECT_FALSE(pStream->ThreadExists());

    ASSERT_EQ(S_OK, PauseBoth());
    ASSERT_TRUE(m_pSink->WaitFor(SinkCall::EndOfStream, 1, kWaitMs));
    ExpectRamp(Received(), m_config.cbSample, 2 * m_config.cbSample);
}

// A new start while the worker is blocked in delivery: the flush releases
// it, the worker is stopped and started again, and the new run plays from
// the new position, stamped from 0 and marked as a discontinuity.
TEST_F(SourceStreamTest, NewStartWhilePlayingRestartsTheRun) {
    CWatchdog watchdog("restart while playing");
    Create();
    Connect();
    CTestStream* pStream = m_pSource->Stream();
    m_pSink->SetBlockReceive(true);
    ASSERT_EQ(S_OK, RunBoth());
    ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs));

    IMediaSeeking* pSeeking = SeekingOf(m_pSource->OutputPin());
    const LONGLONG cbFirst = m_config.cbLength / 2;
    LONGLONG llStart = pStream->BytesToTime(cbFirst);
    EXPECT_EQ(S_OK, pSeeking->SetPositions(&llStart, AM_SEEKING_AbsolutePositioning, NULL, 0));
    pSeeking->Release();
    EXPECT_EQ(std::vector<std::string>{"ChangeStart"}, pStream->SeekLog());

    ASSERT_TRUE(m_pSink->WaitForBlocked(kWaitMs));
    m_pSink->SetBlockReceive(false);
    ASSERT_TRUE(m_pSink->WaitFor(SinkCall::EndOfStream, 1, kWaitMs));

    std::vector<SinkEvent> events = m_pSink->Events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(SinkCall::BeginFlush, events[0].call);
    EXPECT_EQ(SinkCall::Receive, events[1].call);
    EXPECT_EQ(S_FALSE, events[1].hrReturned);
    EXPECT_EQ(SinkCall::EndFlush, events[2].call);
    EXPECT_EQ(SinkCall::EndOfStream, events.back().call);
    std::vector<SinkEvent> rerun(events.begin() + 3, events.end() - 1);
    for (const SinkEvent& e : rerun) {
        EXPECT_EQ(SinkCall::Receive, e.call);
    }
    ExpectRamp(rerun, cbFirst, m_config.cbLength - cbFirst);
    EXPECT_EQ(2, pStream->StartPlays());
    EXPECT_EQ(1, pStream->ThreadCreates());
}

// Seeks from another thread while the filter keeps starting and stopping:
// a restart must never slip between the stop's commands (which would leave
// a worker that refuses to exit) and every stop must end its worker.
TEST_F(SourceStreamTest, SeeksDuringStateChanges) {
    CWatchdog watchdog("seeks during state changes", 60);
    TestSourceConfig config;
    config.cbLength = 1LL << 36;
    Create(config);
    Connect();
    CTestStream* pStream = m_pSource->Stream();
    CComRef<IMediaSeeking> pSeeking = AdoptRef(SeekingOf(m_pSource->OutputPin()));

    std::atomic<bool> bDone{false};
    std::thread seeker([&] {
        LONGLONG llStart = 0;
        while (!bDone) {
            llStart = (llStart + pStream->BytesToTime(m_config.cbSample)) % 100000000;
            pSeeking->SetPositions(&llStart, AM_SEEKING_AbsolutePositioning, NULL, 0);
        }
    });
    // However the loop below ends (a failing ASSERT returns at once), the
    // seeker is stopped and joined before what it uses goes: a thread still
    // joinable at its destruction would end the process instead.
    struct SeekerJoin {
        std::atomic<bool>& bDone;
        std::thread& thread;
        ~SeekerJoin() {
            bDone = true;
            if (thread.joinable()) {
                thread.join();
            }
        }
    } join{bDone, seeker};
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(S_OK, PauseBoth());
        ASSERT_EQ(S_OK, StopBoth());
        ASSERT_FALSE(pStream->ThreadExists());
        m_pSink->ClearEvents();
    }
    bDone = true;
    seeker.join();
    pSeeking.Reset();
    EXPECT_EQ(pStream->ThreadCreates(), pStream->ThreadDestroys());
}

// The pin's id is what the filter's FindPin looks for.
TEST_F(SourceStreamTest, PinIdFindsThePin) {
    Create();
    IPin* pPin = m_pSource->OutputPin();
    LPWSTR pszId = NULL;
    ASSERT_EQ(S_OK, pPin->QueryId(&pszId));
    IPin* pFound = NULL;
    EXPECT_EQ(S_OK, m_pSource->FindPin(pszId, &pFound));
    EXPECT_EQ(pPin, pFound);
    CoTaskMemFree(pszId);
    if (pFound != NULL) {
        pFound->Release();
    }
    EXPECT_EQ(1, m_pSource->GetPinCount());
    PIN_DIRECTION dir = PINDIR_INPUT;
    EXPECT_EQ(S_OK, pPin->QueryDirection(&dir));
    EXPECT_EQ(PINDIR_OUTPUT, dir);
}

} // namespace
