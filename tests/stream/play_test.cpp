// Start of play and the processing loop: the play range each reader gets,
// the order and failures of the start, the WMA downstream marking, and the
// loop through the recording sink (every byte once, end of stream, refusals,
// failures, the DSS stop state), with a run under concurrent control calls.
#include "trace/trace.h"
#include "stream/play_support.h"

#include <atomic>
#include <mutex>

namespace {

using namespace play_test;

// {8B0E3F52-61B4-4E0A-9B57-2C8D3E1F4A60}
const CLSID kClsidMarkerFilter = {
    0x8b0e3f52, 0x61b4, 0x4e0a, {0x9b, 0x57, 0x2c, 0x8d, 0x3e, 0x1f, 0x4a, 0x60}};

// A downstream filter with one input pin that answers IKvPeerMarker when
// told to; only its pin's QueryPinInfo and its QueryInterface are used.
class CMarkerFilter : public CBaseFilter, public IKvPeerMarker {
public:
    explicit CMarkerFilter(bool bMarker)
        : CBaseFilter(TEXT("marker filter"), nullptr, &m_cs, kClsidMarkerFilter),
          m_bMarker(bMarker), m_pin(this, &m_cs, &m_hrPin) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (m_bMarker && IsEqualIID(riid, IID_IKvPeerMarker)) {
            return GetInterface(static_cast<IKvPeerMarker*>(this), ppv);
        }
        return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
    IPin* Pin() { return &m_pin; }

private:
    class CInPin : public CBasePin {
    public:
        CInPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
            : CBasePin(TEXT("marker pin"), pFilter, pLock, phr, L"In", PINDIR_INPUT) {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        STDMETHODIMP BeginFlush() override { return S_OK; }
        STDMETHODIMP EndFlush() override { return S_OK; }
    };

    CCritSec m_cs;
    bool m_bMarker;
    HRESULT m_hrPin = S_OK;
    CInPin m_pin;
};

class PlayLoop : public PlayFixture {
protected:
    std::string RangeOfStart() {
        EXPECT_EQ(Probe::StartPlay(S()), S_OK);
        for (const std::string& call : m_pEngine->Calls()) {
            if (call.compare(0, 9, "SetRange(") == 0) {
                return call;
            }
        }
        return "no SetRange";
    }
};

TEST_F(PlayLoop, PlayRangeFromTheProperties) {
    const REFERENCE_TIME kNoStart = -1;
    const struct {
        const char* what;
        LONG fromPosition, selection, strict;
        REFERENCE_TIME start;
        LONGLONG selStart, selEnd;
        BOOL audible, active;
        const char* range;
    } cases[] = {
        {"from position 0", 1, 0, 1, 0, 0, 0, TRUE, TRUE, "SetRange(0,-1)"},
        {"from 1.5 s", 1, 0, 1, kUnitsPerSecond * 3 / 2, 0, 0, TRUE, TRUE, "SetRange(66150,-1)"},
        {"from a negative start", 1, 0, 1, kNoStart, 0, 0, TRUE, TRUE, "SetRange(0,-1)"},
        {"selection", 0, 1, 1, kUnitsPerSecond, 1000, 5000, TRUE, TRUE, "SetRange(1000,5000)"},
        {"empty selection: the union", 0, 1, 1, 0, 5000, 5000, TRUE, TRUE, "SetRange(100,44200)"},
        {"low 32 bits 0: empty", 0, 1, 1, 0, 0, 1LL << 32, TRUE, TRUE, "SetRange(100,44200)"},
        {"union", 0, 0, 1, kUnitsPerSecond, 0, 0, TRUE, TRUE, "SetRange(100,44200)"},
        {"strict, inactive track: none", 0, 0, 1, 0, 0, 0, TRUE, FALSE, "SetRange(0,-1)"},
        {"not strict, inactive track", 0, 0, 0, 0, 0, 0, TRUE, FALSE, "SetRange(100,44200)"},
        {"silent track: none", 0, 0, 0, 0, 0, 0, FALSE, TRUE, "SetRange(0,-1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make([&](TestEngineConfig& cfg) {
            cfg.sampleRate = 44100;
            cfg.lengthFrames = 44100;
            cfg.startFrame = 100;
            cfg.offerSelection = true;
            cfg.selectionStart = c.selStart;
            cfg.selectionEnd = c.selEnd;
            cfg.audible = c.audible;
            cfg.active = c.active;
        });
        Control()->SetPlayFromPosition(c.fromPosition);
        Control()->SetPlaySelection(c.selection);
        Control()->SetStrictTrackState(c.strict);
        Probe::Start(S()) = c.start;
        EXPECT_EQ(RangeOfStart(), c.range);
        Finish();
    }
}

// Failures of the state and extent queries only leave the track out.
TEST_F(PlayLoop, UnionSkipsTracksWhoseQueriesFail) {
    for (const char* method : {"GetTrackState", "GetStartPosition", "GetLength"}) {
        for (FailKind kind : {FailKind::Hresult, FailKind::KorvException}) {
            SCOPED_TRACE(method);
            Make([](TestEngineConfig& cfg) { cfg.startFrame = 100; });
            Control()->SetPlayFromPosition(0);
            m_pEngine->FailOn(method, E_FAIL, 1, kind);
            EXPECT_EQ(RangeOfStart(), "SetRange(0,-1)");
            EXPECT_EQ(m_pEngine->CountCalls("Start("), 1u);
            Finish();
        }
    }
}

TEST_F(PlayLoop, StartOrderAndReaderReuse) {
    Make();
    Control()->SetReaderParameter(42);
    ASSERT_EQ(Probe::StartPlay(S()), S_OK);
    EXPECT_EQ(m_pEngine->Calls(), (std::vector<std::string>{"CreateReader(2)", "SetRange(0,-1)",
                                                            "SetReaderOption(42)", "Start()"}));
    const TrackEntry first = Probe::Tracks(S())[0];
    EXPECT_TRUE(first.m_bStarted);
    EXPECT_EQ(first.m_cbBuffer, 48000u * 4) << "one second of the track";
    for (DWORD i = 0; i < first.m_cbBuffer; i += 4099) {
        ASSERT_EQ(first.m_pBuffer[i], 0);
    }
    Probe::StreamTime(S()) = 5;
    Probe::StopRequested(S()) = TRUE;
    Probe::StoppedFills(S()) = 3;
    Probe::HoldPosition(S()) = TRUE;
    Probe::LastBuffer(S()) = TRUE;
    m_pEngine->ClearCalls();
    ASSERT_EQ(Probe::StartPlay(S()), S_OK);
    EXPECT_EQ(m_pEngine->Calls(),
              (std::vector<std::string>{"SetRange(0,-1)", "SetReaderOption(42)", "Start()"}))
        << "an existing reader is kept";
    EXPECT_EQ(Probe::Tracks(S())[0].m_pReader, first.m_pReader);
    EXPECT_EQ(Probe::StreamTime(S()), 0);
    EXPECT_FALSE(Probe::StopRequested(S()));
    EXPECT_EQ(Probe::StoppedFills(S()), 0);
    EXPECT_FALSE(Probe::HoldPosition(S()));
    EXPECT_FALSE(Probe::LastBuffer(S())) << "a new run's cut at the stop starts afresh";
}

TEST_F(PlayLoop, StartFailuresEndItWithTheirCode) {
    const HRESULT kCode = static_cast<HRESULT>(0x80041111);
    const struct {
        const char* what;
        const char* method;
        LONG selection;
        bool offerSelection;
        HRESULT expected;
        const char* notCalled;
    } cases[] = {
        {"no selection interface", "", 1, false, E_NOINTERFACE, "CreateReader("},
        {"GetTracks fails", "QueryInterface", 1, true, kCode, "CreateReader("},
        {"CreateReader fails", "CreateReader", 0, true, kCode, "SetRange("},
        {"SetRange fails", "SetRange", 0, true, kCode, "SetReaderOption("},
        {"SetReaderOption fails", "SetReaderOption", 0, true, kCode, "Start("},
        {"Start fails", "Start", 0, true, kCode, "ReaderDestroyed("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make([&](TestEngineConfig& cfg) { cfg.offerSelection = c.offerSelection; });
        Control()->SetPlayFromPosition(0);
        Control()->SetPlaySelection(c.selection);
        if (c.method[0] != '\0') {
            m_pEngine->FailOn(c.method, kCode);
        }
        Probe::StreamTime(S()) = 5;
        EXPECT_EQ(Probe::StartPlay(S()), c.expected);
        EXPECT_EQ(m_pEngine->CountCalls(c.notCalled), 0u);
        EXPECT_FALSE(Probe::Tracks(S())[0].m_bStarted);
        EXPECT_EQ(Probe::StreamTime(S()), 5) << "the steps after the failure are not done";
        Finish();
    }
}

// An empty table (a setup that failed after clearing it): the start ranges
// and marks nothing, and the first fill reports end of data.
TEST_F(PlayLoop, EmptyTableStartsAndEnds) {
    for (const char* ext : {static_cast<const char*>(nullptr), "wma"}) {
        SCOPED_TRACE(ext ? ext : "PCM");
        Make([&](TestEngineConfig& cfg) {
            if (ext != nullptr) {
                cfg.passThrough = TRUE;
                cfg.extension = ext;
            }
        });
        for (TrackEntry& entry : Probe::Tracks(S())) {
            ReleaseTrackEntry(entry);
        }
        Probe::Tracks(S()).clear();
        Probe::Start(S()) = kUnitsPerSecond * 3 / 2;
        m_pEngine->ClearCalls();
        EXPECT_EQ(Probe::StartPlay(S()), S_OK);
        EXPECT_EQ(m_pEngine->CountCalls("SetPlainDownstream"), 0u);
        CFakeSample sample(4096);
        EXPECT_EQ(Probe::Fill(S(), &sample), S_FALSE);
        Finish();
    }
}

// WMA: the first reader packages plainly unless the connected filter
// answers IKvPeerMarker.
TEST_F(PlayLoop, WmaDownstreamMarker) {
    for (int marker : {-1, 0, 1}) { // -1: not connected
        SCOPED_TRACE(marker);
        Make([](TestEngineConfig& cfg) {
            cfg.passThrough = TRUE;
            cfg.extension = "WMA";
        });
        CMarkerFilter* pPeer = nullptr;
        if (marker >= 0) {
            pPeer = new CMarkerFilter(marker == 1);
            pPeer->NonDelegatingAddRef();
            Probe::Connected(S()) = pPeer->Pin();
        }
        ASSERT_EQ(Probe::StartPlay(S()), S_OK);
        std::vector<std::string> plain;
        for (const std::string& call : m_pEngine->Calls()) {
            if (call.compare(0, 18, "SetPlainDownstream") == 0) {
                plain.push_back(call);
            }
        }
        if (marker == 1) {
            EXPECT_EQ(plain,
                      (std::vector<std::string>{"SetPlainDownstream(1)", "SetPlainDownstream(0)"}));
        } else {
            EXPECT_EQ(plain, (std::vector<std::string>{"SetPlainDownstream(1)"}));
        }
        if (pPeer != nullptr) {
            Probe::Connected(S()) = nullptr;
            EXPECT_EQ(pPeer->NonDelegatingRelease(), 0u) << "every reference is returned";
        }
        Finish();
    }
}

// From start to end through the sink: every byte of the source exactly
// once, in order, each piece stamped with the time of its position.
TEST_F(PlayLoop, EveryByteArrivesOnceWithItsTime) {
    CWatchdog watchdog("PCM to the end");
    Make([](TestEngineConfig& cfg) { cfg.lengthFrames = 48000 * 2; });
    Connect();
    Play();
    ASSERT_TRUE(WaitForEndOfStream());
    StopPlaying();
    uint64_t off = 0;
    for (const SinkEvent& e : Received()) {
        ASSERT_EQ(FirstPatternMismatch(e.bytes.data(), e.bytes.size(), off), e.bytes.size());
        EXPECT_LE(e.bytes.size(), 3000u * 4) << "a sixteenth of a second at most";
        EXPECT_EQ(e.tStart, REFERENCE_TIME(off / 4) * kUnitsPerSecond / 48000);
        off += e.bytes.size();
        EXPECT_EQ(e.tStop, REFERENCE_TIME(off / 4) * kUnitsPerSecond / 48000);
        EXPECT_TRUE(e.bSyncPoint);
    }
    EXPECT_EQ(off, 48000u * 2 * 4);
    ASSERT_FALSE(Received().empty());
    EXPECT_TRUE(Received().front().bDiscontinuity);
    EXPECT_EQ(m_pSink->CountOf(SinkCall::EndOfStream), 1u);
    EXPECT_EQ(m_pSink->Calls().back(), SinkCall::EndOfStream);
}

// A source whose length is not a whole number of 100 ns units: the stop
// that setup sets at its (truncated) duration must not cut its last frame.
TEST_F(PlayLoop, StopAtTheDurationKeepsTheLastFrame) {
    for (LONGLONG frames : {LONGLONG(1000), LONGLONG(48000 + 7), LONGLONG(12345)}) {
        SCOPED_TRACE(frames);
        CWatchdog watchdog("to the end of an odd length");
        Make([&](TestEngineConfig& cfg) { cfg.lengthFrames = frames; });
        Connect();
        Play();
        ASSERT_TRUE(WaitForEndOfStream());
        StopPlaying();
        uint64_t off = 0;
        for (const SinkEvent& e : Received()) {
            ASSERT_EQ(FirstPatternMismatch(e.bytes.data(), e.bytes.size(), off), e.bytes.size());
            off += e.bytes.size();
        }
        EXPECT_EQ(off, uint64_t(frames) * 4) << "every frame of the source";
        Finish();
    }
}

// A buffer duration above a second: the work buffer is sized for the
// negotiated sample, which is filled whole.
TEST_F(PlayLoop, LongBuffersAreFilledWhole) {
    CWatchdog watchdog("two-second buffers");
    Make([](TestEngineConfig& cfg) { cfg.lengthFrames = 48000 * 5; });
    Control()->SetBufferDuration(2000);
    Connect();
    Play();
    ASSERT_TRUE(WaitForEndOfStream());
    StopPlaying();
    EXPECT_EQ(Probe::Tracks(S())[0].m_cbBuffer, 2u * 48000 * 4);
    // Two full reads, one cut at the source's end to its last second, and
    // one of nothing that ends the stream there.
    EXPECT_EQ(m_pEngine->CountCalls("Read(384000)"), 2u);
    EXPECT_EQ(m_pEngine->CountCalls("Read(192000)"), 1u);
    EXPECT_EQ(m_pEngine->CountCalls("Read(0)"), 1u);
    uint64_t off = 0;
    for (const SinkEvent& e : Received()) {
        ASSERT_EQ(FirstPatternMismatch(e.bytes.data(), e.bytes.size(), off), e.bytes.size());
        off += e.bytes.size();
    }
    EXPECT_EQ(off, 5u * 48000 * 4);
}

// A run that ended at the stop position leaves the cut's mark behind; the
// next run still delivers its last partial buffer.
TEST_F(PlayLoop, SecondRunToTheStopDeliversTheSameBytes) {
    CWatchdog watchdog("two runs to the stop");
    Make();
    Connect();
    uint64_t total[2] = {0, 0};
    for (uint64_t& bytes : total) {
        Probe::Stop(S()) = kUnitsPerSecond / 3; // not a whole number of samples
        m_pSink->ClearEvents();
        Play();
        ASSERT_TRUE(WaitForEndOfStream());
        StopPlaying();
        for (const SinkEvent& e : Received()) {
            bytes += e.bytes.size();
        }
    }
    EXPECT_EQ(total[0], 15999u * 4) << "whole frames up to a third of a second";
    EXPECT_EQ(total[1], total[0]);
}

// Downstream refusing a sample ends the run: with end of stream on the
// uncompressed paths (whole and split) and the WMA split path, without
// after a whole pass-through sample.
TEST_F(PlayLoop, RefusedSampleEndsTheRun) {
    CWatchdog watchdog("refusals");
    const std::vector<CodedChunk> chunks(4, CodedChunk{std::vector<BYTE>(30000, 7), 60000.0, TRUE});
    const struct {
        const char* what;
        const char* ext; // null: PCM
        DWORD maxRead;
        size_t endOfStream;
    } cases[] = {
        {"PCM whole", nullptr, 4000, 1},
        {"PCM split", nullptr, 0, 1},
        {"WMA split", "wma", 0, 1},
        {"DSS whole", "dss", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make([&](TestEngineConfig& cfg) {
            cfg.maxBytesPerRead = c.maxRead;
            if (c.ext != nullptr) {
                cfg.passThrough = TRUE;
                cfg.extension = c.ext;
                cfg.codedChunks = chunks;
            }
        });
        Connect();
        m_pSink->SetReceiveResult(S_FALSE);
        Play();
        ASSERT_TRUE(m_pSink->WaitFor(SinkCall::Receive, 1, 10000));
        StopPlaying(); // waits for the loop to have returned
        EXPECT_EQ(Received().size(), 1u) << "nothing after the refusal";
        EXPECT_EQ(m_pSink->CountOf(SinkCall::EndOfStream), c.endOfStream);
        Finish();
    }
}

// A failing fill: end of stream downstream and EC_ERRORABORT with the code.
// A failed start of play arrives the same way, through the first fill.
TEST_F(PlayLoop, FillFailureAbortsWithTheCode) {
    CWatchdog watchdog("fill failure");
    const HRESULT kCode = static_cast<HRESULT>(0x80042222);
    const struct {
        const char* method;
        FailKind kind;
        HRESULT thrown;
        HRESULT expected;
    } cases[] = {
        {"Read", FailKind::Hresult, kCode, kCode},
        {"CreateReader", FailKind::Hresult, kCode, kCode},
        // The start of play failing once the reader exists: nothing is read.
        {"SetRange", FailKind::Hresult, kCode, kCode},
        {"SetReaderOption", FailKind::Hresult, kCode, kCode},
        {"Start", FailKind::Hresult, kCode, kCode},
        // The engine throwing a success code from Read: outside its
        // contract, so the run ends with an error instead of stalling.
        {"Read", FailKind::KorvException, S_OK, E_UNEXPECTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        const HRESULT kExpected = c.expected;
        CTestGraph graph;
        Make();
        ASSERT_EQ(m_pFilter->JoinFilterGraph(&graph, L"reader"), S_OK);
        Connect();
        m_pEngine->FailOn(c.method, c.thrown, 1, c.kind);
        Play();
        ASSERT_TRUE(WaitForEndOfStream());
        ASSERT_TRUE(graph.WaitForEvent(EC_ERRORABORT, 10000));
        StopPlaying();
        EXPECT_TRUE(Received().empty());
        for (const GraphEvent& e : graph.Events()) {
            EXPECT_EQ(e.lCode, EC_ERRORABORT);
            EXPECT_EQ(HRESULT(e.lParam1), kExpected);
        }
        m_pFilter->JoinFilterGraph(nullptr, nullptr);
        Finish();
    }
}

std::mutex g_traceLock;
std::vector<std::string> g_traceLines;

void RecordTraceLine(const char* pszLine, size_t cchLine) {
    std::lock_guard<std::mutex> lock(g_traceLock);
    g_traceLines.emplace_back(pszLine, cchLine);
}

// The trace says where a run stands when the engine fails and when the
// stream ends: the stream time, the frame position and the reader's serial
// (the stream's first reader is #1). The second Read fails, one sample of
// 6000 frames (1,250,000 units) into the run.
TEST_F(PlayLoop, FailureAndEndOfStreamLinesSayWhere) {
    CWatchdog watchdog("trace of a failing run");
    Kv::Trace::SetSinkForTesting(RecordTraceLine);
    {
        std::lock_guard<std::mutex> lock(g_traceLock);
        g_traceLines.clear();
    }
    CTestGraph graph;
    Make();
    ASSERT_EQ(m_pFilter->JoinFilterGraph(&graph, L"reader"), S_OK);
    Connect();
    m_pEngine->FailAt("Read", 1, E_ACCESSDENIED);
    Play();
    ASSERT_TRUE(WaitForEndOfStream());
    StopPlaying();
    m_pFilter->JoinFilterGraph(nullptr, nullptr);
    Finish(); // the last filter's release writes out every queued line
    Kv::Trace::SetSinkForTesting(nullptr);
    std::string all;
    {
        std::lock_guard<std::mutex> lock(g_traceLock);
        for (const std::string& line : g_traceLines) {
            all += line;
        }
    }
    for (const char* expected : {
             "engine IKvAudioReader::Read failed 0x80070005 at stream time 1250000, frame 6000, "
             "reader #1\n",
             " end of stream at stream time 1250000, frame 6000, reader #1\n",
         }) {
        EXPECT_NE(all.find(expected), std::string::npos) << "no \"" << expected << "\" in\n" << all;
    }
}

// A fake allocator whose samples keep the length they last had: here 0, as
// if left by an idle answer of the stop state.
class CZeroLengthAllocator : public IMemAllocator {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMemAllocator)) {
            *ppv = static_cast<IMemAllocator*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample** pp, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        ++cGets;
        m_sample.m_lActual = 0;
        m_sample.AddRef();
        *pp = &m_sample;
        return S_OK;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return S_OK; }

    int cGets = 0;

private:
    CFakeSample m_sample{4096};
};

// End of data in a sample whose length was already 0 ends the stream: the
// loop does not take it for the stop state's idle answer and fill again
// with the readers gone.
TEST_F(PlayLoop, EndOfDataInAZeroLengthSampleEndsTheStream) {
    Make([](TestEngineConfig& cfg) {
        cfg.passThrough = TRUE;
        cfg.extension = "dss";
        cfg.bitsPerSample = 16;
        cfg.channels = 1;
        cfg.sampleRate = 8000;
    });
    JoinGraph();
    Connect();
    ASSERT_EQ(m_pSink->Pause(), S_OK);
    CZeroLengthAllocator allocator;
    IMemAllocator* pOwn = Probe::Allocator(S());
    Probe::Allocator(S()) = &allocator; // the loop runs on this thread, no worker
    const HRESULT hr = Probe::Loop(S());
    Probe::Allocator(S()) = pOwn;
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(allocator.cGets, 1);
    EXPECT_EQ(m_pEngine->CountCalls("Read("), 1u);
    EXPECT_EQ(m_pSink->CountOf(SinkCall::EndOfStream), 1u);
    EXPECT_TRUE(m_graph.Events().empty());
}

// The host's stop request idles DSS pass-through: no more data and no end
// of stream, one fill after another, until the graph stops the filter.
TEST_F(PlayLoop, DssStopRequestIdlesUntilStopped) {
    CWatchdog watchdog("DSS stop state");
    const std::vector<CodedChunk> chunks(100, CodedChunk{DssBlock(10), 5120.0, TRUE});
    Make([&](TestEngineConfig& cfg) {
        cfg.passThrough = TRUE;
        cfg.extension = "ds2";
        cfg.bitsPerSample = 16;
        cfg.channels = 1;
        cfg.sampleRate = 8000;
        cfg.codedChunks = chunks;
    });
    Connect();
    m_pSink->SetBlockReceive(true);
    Play();
    ASSERT_TRUE(m_pSink->WaitForBlocked(10000));
    Control()->RequestStop(); // after the start of play, which clears it
    m_pSink->SetBlockReceive(false);
    ASSERT_TRUE(WaitUntil([&] { return Probe::StoppedFillsNow(S()) >= 3; }));
    const size_t received = Received().size();
    EXPECT_EQ(received, 1u) << "only the sample that was in delivery";
    EXPECT_EQ(m_pSink->CountOf(SinkCall::EndOfStream), 0u);
    StopPlaying();
    EXPECT_EQ(m_pSink->CountOf(SinkCall::EndOfStream), 0u);
    EXPECT_EQ(Received().size(), received);
}

// A run with the host's control calls and state changes on other threads;
// under the thread sanitizer it shows any unguarded shared access.
TEST_F(PlayLoop, ConcurrentControlDuringPlayback) {
    CWatchdog watchdog("concurrent control", 60);
    for (const char* ext : {static_cast<const char*>(nullptr), "dss"}) {
        SCOPED_TRACE(ext ? ext : "PCM");
        const std::vector<CodedChunk> chunks(2000, CodedChunk{DssBlock(10), 5120.0, TRUE});
        Make([&](TestEngineConfig& cfg) {
            cfg.lengthFrames = 48000 * 600;
            if (ext != nullptr) {
                cfg.passThrough = TRUE;
                cfg.extension = ext;
                cfg.channels = 1;
                cfg.sampleRate = 8000;
                cfg.codedChunks = chunks;
            }
        });
        Connect();
        std::atomic<bool> done{false};
        std::thread host([&] {
            const float rates[] = {1.0f, 0.5f, 2.0f, 0.75f};
            for (int i = 0; !done.load(); ++i) {
                Control()->SetPlaybackRate(rates[i % 4]);
                if (i % 7 == 0) {
                    Control()->RequestStop();
                }
                REFERENCE_TIME pos = 0;
                IMediaSeeking* pSeeking = nullptr;
                if (SUCCEEDED(S()->QueryInterface(IID_IMediaSeeking,
                                                  reinterpret_cast<void**>(&pSeeking)))) {
                    pSeeking->GetCurrentPosition(&pos);
                    pSeeking->Release();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        for (int round = 0; round < 4; ++round) {
            Play();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_EQ(m_pSink->Run(0), S_OK);
            ASSERT_EQ(m_pFilter->Run(0), S_OK);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_EQ(m_pFilter->Pause(), S_OK);
            StopPlaying();
            m_pSink->ClearEvents();
        }
        done = true;
        host.join();
        Finish();
    }
}

} // namespace
