// Splitting a filled sample into pieces of at most a sixteenth of a second:
// the piece sizes and times (the 128-byte tail rule among them), the bytes
// arriving once and in order whether or not a sample is free for the second
// piece before the first goes out, the private copy kept across samples and
// left alone when the second piece needs none, no wait for a sample while
// one is held, and what a refusing downstream, a sample without times or a
// dry allocator do.
#include "stream/play_support.h"
#include "core/math/split_math.h"

#include <memory>

namespace {

using namespace play_test;

// 16-bit stereo at 32000 frames a second (a multiple of 32): a sixteenth of
// a second is 2000 frames, 8000 bytes.
constexpr int kRate = 32000;
constexpr DWORD kChunkBytes = kRate / 16 * 4;

TEST(SplitMath, PiecesOfARest) {
    const struct {
        uint32_t len;
        std::vector<uint32_t> pieces;
    } cases[] = {
        {kChunkBytes, {kChunkBytes}},
        {2 * kChunkBytes, {kChunkBytes, kChunkBytes}},
        // The worked example: R / 2 + 64 bytes.
        {kRate / 2 + 64, {kRate / 4, kRate / 8 + 32, kRate / 8 + 32}},
        {kChunkBytes + 128, {kChunkBytes, 128}}, // a tail of 128 is kept
        {kChunkBytes + 124, {4060, 4064}},       // one under: halved in whole frames
        {kChunkBytes + 4, {4000, 4004}},         // one frame more
        {3 * kChunkBytes + 64, {kChunkBytes, kChunkBytes, 4032, 4032}},
        {kChunkBytes + 2, {4000, 4002}}, // coded data need not be whole frames
        {100, {100}},
    };
    for (const auto& c : cases) {
        std::vector<uint32_t> pieces;
        for (uint32_t off = 0; off < c.len;) {
            const uint32_t n = SplitMath::NextPieceBytes(c.len - off, 2000, 4);
            ASSERT_GT(n, 0u);
            pieces.push_back(n);
            off += n;
        }
        EXPECT_EQ(pieces, c.pieces) << c.len << " bytes";
    }
}

// Rates under 16 frames a second have no sixteenth of a second in whole
// frames: a piece is then one frame, so that a split always advances.
TEST(SplitMath, LowRatesStillAdvance) {
    EXPECT_EQ(SplitMath::ChunkFrames(8), 1u);
    EXPECT_EQ(SplitMath::ChunkFrames(16), 1u);
    EXPECT_EQ(SplitMath::ChunkFrames(48000), 3000u);
    EXPECT_EQ(SplitMath::NextPieceBytes(6, 1, 4), 6u) << "too short to halve: one piece";
    EXPECT_EQ(SplitMath::PieceDuration(4032, 4, kRate), 315000);
    EXPECT_EQ(SplitMath::PieceDuration(4032, 4, 0), 0);
}

// Stands between the pin and its allocator and records each GetBuffer: the
// flags asked with and the result. It never blocks: a request without
// AM_GBF_NOWAIT that finds no sample free fails with VFW_E_TIMEOUT and is
// recorded as one that would have waited, so that a split waiting for a
// sample while it holds one fails its test instead of hanging it.
class CRecordingAllocator : public IMemAllocator {
public:
    struct Call {
        DWORD dwFlags;
        HRESULT hr;
    };

    explicit CRecordingAllocator(IMemAllocator* pReal) : m_pReal(pReal) {}

    // Requests that asked to wait and found the pool empty.
    size_t WouldHaveWaited() const {
        size_t n = 0;
        for (const Call& c : calls) {
            n += (c.dwFlags & AM_GBF_NOWAIT) == 0 && c.hr == VFW_E_TIMEOUT;
        }
        return n;
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
            *ppv = static_cast<IMemAllocator*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The test owns it; it outlives its use as the pin's allocator.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* a, ALLOCATOR_PROPERTIES* b) override {
        return m_pReal->SetProperties(a, b);
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* p) override {
        return m_pReal->GetProperties(p);
    }
    STDMETHODIMP Commit() override { return m_pReal->Commit(); }
    STDMETHODIMP Decommit() override { return m_pReal->Decommit(); }
    STDMETHODIMP GetBuffer(IMediaSample** pp, REFERENCE_TIME* a, REFERENCE_TIME* b,
                           DWORD dwFlags) override {
        const HRESULT hr = m_pReal->GetBuffer(pp, a, b, dwFlags | AM_GBF_NOWAIT);
        calls.push_back({dwFlags, hr});
        return hr;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample* p) override { return m_pReal->ReleaseBuffer(p); }

    std::vector<Call> calls;

private:
    IMemAllocator* m_pReal;
};

class Split : public PlayFixture {
protected:
    // A connected, stopped filter whose allocator is committed by hand and
    // a paused sink, so that DeliverSplit can be called directly.
    void SetUp() override {
        PlayFixture::SetUp();
        Make([](TestEngineConfig& c) { c.sampleRate = kRate; });
        Control()->SetBufferDuration(1000);
        Connect(false);
        ASSERT_NE(Probe::Allocator(S()), nullptr);
        ASSERT_EQ(Probe::Allocator(S())->Commit(), S_OK);
        ASSERT_EQ(m_pSink->Pause(), S_OK);
    }
    void TearDown() override {
        ReleaseTaken();
        if (m_pRecorder != nullptr) {
            Probe::Allocator(S()) = m_pReal;
            m_pRecorder.reset();
        }
        if (m_pFilter != nullptr && Probe::Allocator(S()) != nullptr) {
            Probe::Allocator(S())->Decommit();
        }
        PlayFixture::TearDown();
    }

    // A sample from the pin's allocator holding the pattern from offset 0,
    // stamped from tStart.
    IMediaSample* Filled(DWORD len, REFERENCE_TIME tStart, bool bTimes = true) {
        IMediaSample* p = nullptr;
        EXPECT_EQ(S()->GetDeliveryBuffer(&p, nullptr, nullptr, 0), S_OK);
        BYTE* pData = nullptr;
        p->GetPointer(&pData);
        for (DWORD i = 0; i < len; ++i) {
            pData[i] = PatternByte(i);
        }
        p->SetActualDataLength(LONG(len));
        REFERENCE_TIME tEnd = tStart + 1;
        if (bTimes) {
            p->SetTime(&tStart, &tEnd);
        }
        p->SetSyncPoint(TRUE);
        p->SetDiscontinuity(TRUE);
        return p;
    }

    // Puts the recorder between the pin and its allocator (until TearDown).
    CRecordingAllocator& Record() {
        if (m_pRecorder == nullptr) {
            m_pReal = Probe::Allocator(S());
            m_pRecorder = std::make_unique<CRecordingAllocator>(m_pReal);
            Probe::Allocator(S()) = m_pRecorder.get();
        }
        m_pRecorder->calls.clear();
        return *m_pRecorder;
    }
    // Takes every sample the allocator has free, as a downstream that keeps
    // the ones it was given would; ReleaseTaken gives them back.
    void TakeFreeSamples() {
        IMemAllocator* pAllocator = m_pReal != nullptr ? m_pReal : Probe::Allocator(S());
        IMediaSample* p = nullptr;
        while (pAllocator->GetBuffer(&p, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK) {
            m_taken.push_back(p);
        }
        ASSERT_FALSE(m_taken.empty());
    }
    void ReleaseTaken() {
        for (IMediaSample* p : m_taken) {
            p->Release();
        }
        m_taken.clear();
    }

private:
    IMemAllocator* m_pReal = nullptr;
    std::unique_ptr<CRecordingAllocator> m_pRecorder;
    std::vector<IMediaSample*> m_taken;
};

// The same pieces, bytes and times whether the second piece finds a sample
// free before the first goes out (and travels straight into it) or not (and
// is set aside with the rest until the first has gone).
TEST_F(Split, PiecesCarryTheirBytesAndTimes) {
    const struct {
        DWORD len;
        std::vector<DWORD> pieces;
    } lengths[] = {
        {kRate / 2 + 64, {kRate / 4, kRate / 8 + 32, kRate / 8 + 32}},
        {kChunkBytes + 4, {4000, 4004}},
        {3 * kChunkBytes + 128, {kChunkBytes, kChunkBytes, kChunkBytes, 128}},
        {kChunkBytes, {kChunkBytes}},
    };
    for (bool bFree : {true, false}) {
        for (const auto& c : lengths) {
            SCOPED_TRACE(testing::Message()
                         << c.len << (bFree ? " bytes, a sample free" : " bytes, none free"));
            m_pSink->ClearEvents();
            const REFERENCE_TIME t0 = 1234567;
            IMediaSample* pFilled = Filled(c.len, t0);
            if (!bFree) {
                TakeFreeSamples();
            }
            CRecordingAllocator& recorder = Record();
            EXPECT_EQ(Probe::Split(S(), pFilled, LONG(c.len)), S_OK);
            ReleaseTaken();
            // One sample per further piece, and the refused request if none was free.
            const size_t requests = c.pieces.size() - 1 + (c.pieces.size() > 1 && !bFree);
            EXPECT_EQ(recorder.calls.size(), requests);
            if (c.pieces.size() > 1) {
                EXPECT_EQ(recorder.calls[0].dwFlags, DWORD(AM_GBF_NOWAIT));
                EXPECT_EQ(recorder.calls[0].hr, bFree ? S_OK : VFW_E_TIMEOUT);
            }
            EXPECT_EQ(recorder.WouldHaveWaited(), 0u);
            const std::vector<SinkEvent> got = Received();
            ASSERT_EQ(got.size(), c.pieces.size());
            REFERENCE_TIME t = t0;
            DWORD off = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].bytes.size(), c.pieces[i]) << "piece " << i;
                EXPECT_EQ(FirstPatternMismatch(got[i].bytes.data(), got[i].bytes.size(), off),
                          got[i].bytes.size());
                EXPECT_EQ(got[i].hrTime, S_OK);
                EXPECT_EQ(got[i].tStart, t);
                t += REFERENCE_TIME(c.pieces[i] / 4) * kUnitsPerSecond / kRate;
                EXPECT_EQ(got[i].tStop, t);
                EXPECT_TRUE(got[i].bSyncPoint) << "every piece of a sync point is one";
                EXPECT_EQ(got[i].bDiscontinuity, i == 0) << "a discontinuity only starts";
                off += c.pieces[i];
            }
            EXPECT_EQ(m_pSink->CountOf(SinkCall::EndOfStream), 0u);
        }
    }
    // The worked example's times: a sixteenth, then two of 1008 frames.
    EXPECT_EQ(REFERENCE_TIME(kRate / 32 + 8) * kUnitsPerSecond / kRate, 315000);
}

// A second piece that finds a sample free is copied into it once; only the
// bytes after it go aside, and a sample of two pieces needs no copy at all.
TEST_F(Split, SecondPieceInAFreeSampleSkipsTheCopy) {
    CWatchdog watchdog("split with no sample free"); // a split that waits hangs here
    ASSERT_EQ(Probe::Split(S(), Filled(2 * kChunkBytes, 0), LONG(2 * kChunkBytes)), S_OK);
    EXPECT_EQ(Probe::SplitCopyBytes(S()), 0u) << "two pieces: nothing set aside";
    EXPECT_EQ(Probe::SplitCopy(S()), nullptr);
    IMediaSample* pFilled = Filled(2 * kChunkBytes, 0);
    TakeFreeSamples();
    ASSERT_EQ(Probe::Split(S(), pFilled, LONG(2 * kChunkBytes)), S_OK);
    EXPECT_EQ(Probe::SplitCopyBytes(S()), 2 * kChunkBytes) << "no sample free: set aside";
    ASSERT_EQ(Received().size(), 4u);
}

// The pin's allocator holds three samples. With the other two kept
// downstream, a split of four pieces finds none free for its second piece,
// sets the rest aside and asks for each further sample only once the piece
// before has gone (and its sample come back): it never waits while holding
// one, so a downstream that gives a sample back only after the next piece
// arrives cannot stall it.
TEST_F(Split, NeverWaitsForASampleWhileHoldingOne) {
    const DWORD len = 3 * kChunkBytes + 128;
    IMediaSample* pFilled = Filled(len, 0);
    TakeFreeSamples();
    CRecordingAllocator& recorder = Record();
    EXPECT_EQ(Probe::Split(S(), pFilled, LONG(len)), S_OK);
    EXPECT_EQ(recorder.WouldHaveWaited(), 0u);
    ASSERT_EQ(recorder.calls.size(), 4u);
    EXPECT_EQ(recorder.calls[0].dwFlags, DWORD(AM_GBF_NOWAIT)) << "before the first piece";
    EXPECT_EQ(recorder.calls[1].dwFlags, 0u) << "after it: waiting is allowed, nothing is held";
    EXPECT_EQ(recorder.calls[1].hr, S_OK);
    EXPECT_EQ(Received().size(), 4u);
}

// The copy of a split sample is kept and grown, not made anew for each.
TEST_F(Split, PrivateCopyIsKeptAcrossSamples) {
    ASSERT_EQ(Probe::Split(S(), Filled(3 * kChunkBytes, 0), LONG(3 * kChunkBytes)), S_OK);
    const BYTE* pCopy = Probe::SplitCopy(S());
    EXPECT_EQ(Probe::SplitCopyBytes(S()), 3 * kChunkBytes);
    ASSERT_EQ(Probe::Split(S(), Filled(2 * kChunkBytes, 0), LONG(2 * kChunkBytes)), S_OK);
    EXPECT_EQ(Probe::SplitCopy(S()), pCopy);
    EXPECT_EQ(Probe::SplitCopyBytes(S()), 3 * kChunkBytes);
    ASSERT_EQ(Probe::Split(S(), Filled(4 * kChunkBytes, 0), LONG(4 * kChunkBytes)), S_OK);
    EXPECT_EQ(Probe::SplitCopyBytes(S()), 4 * kChunkBytes);
}

TEST_F(Split, RefusedPieceEndsTheStream) {
    m_pSink->SetReceiveResult(S_FALSE);
    EXPECT_EQ(Probe::Split(S(), Filled(2 * kChunkBytes, 0), LONG(2 * kChunkBytes)), E_ABORT);
    EXPECT_EQ(Received().size(), 1u);
    EXPECT_EQ(m_pSink->CountOf(SinkCall::EndOfStream), 1u);
}

TEST_F(Split, SampleWithoutTimesIsDropped) {
    EXPECT_EQ(Probe::Split(S(), Filled(2 * kChunkBytes, 0, false), LONG(2 * kChunkBytes)), S_FALSE);
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(m_pSink->CountOf(SinkCall::EndOfStream), 0u);
}

// No sample for the next piece (the allocator was decommitted meanwhile):
// after its attempts the split ends the stream.
TEST_F(Split, NoSampleForTheNextPieceEndsTheStream) {
    CWatchdog watchdog("split without samples");
    IMediaSample* pSample = Filled(2 * kChunkBytes, 0);
    ASSERT_EQ(Probe::Allocator(S())->Decommit(), S_OK);
    EXPECT_EQ(Probe::Split(S(), pSample, LONG(2 * kChunkBytes)), E_ABORT);
    EXPECT_EQ(Received().size(), 1u);
    EXPECT_EQ(m_pSink->CountOf(SinkCall::EndOfStream), 1u);
}

// Through the running loop: a sample of exactly a sixteenth of a second
// goes whole, one frame more is split; either way every byte arrives once,
// in order, and each piece starts where the one before ended (the piece
// lengths here add up to their sample's duration exactly).
TEST_F(Split, SixteenthGoesWholeOneFrameMoreSplits) {
    CWatchdog watchdog("sixteenth of a second");
    Probe::Allocator(S())->Decommit();
    const struct {
        DWORD maxRead;
        std::vector<DWORD> pieces; // of the first sample
    } cases[] = {{kChunkBytes, {kChunkBytes}}, {kChunkBytes + 4, {4000, 4004}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxRead);
        m_pSink->Stop();
        m_pSink->ClearEvents();
        m_pEngine->Configure([&](TestEngineConfig& cfg) {
            cfg.maxBytesPerRead = c.maxRead;
            cfg.lengthFrames = kRate; // one second: a whole number of units
        });
        Play();
        ASSERT_TRUE(WaitForEndOfStream());
        StopPlaying();
        const std::vector<SinkEvent> got = Received();
        ASSERT_GE(got.size(), c.pieces.size());
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(got[i].bytes.size(), c.pieces[i]);
        }
        uint64_t off = 0;
        REFERENCE_TIME t = 0;
        for (const SinkEvent& e : got) {
            ASSERT_EQ(FirstPatternMismatch(e.bytes.data(), e.bytes.size(), off), e.bytes.size());
            ASSERT_LE(e.bytes.size(), kChunkBytes + 4);
            EXPECT_EQ(e.tStart, t);
            t = e.tStop;
            off += e.bytes.size();
        }
        EXPECT_EQ(off, uint64_t(kRate) * 4);
    }
}

} // namespace
