// Playback of the real filter in Wine's graph: uncompressed sources from
// start to end (every byte checked, at full speed and once against the
// clock), a DSS pass-through source cut at a stop position, and a WMA
// pass-through source with and without a downstream IKvPeerMarker.
#include "platform/com_ref.h"
#include "platform/graph_filter_ids.h"
#include "support/com_held.h"
#include "support/test_engine.h"
#include "support/units.h"
#include "wine/support/wine_graph.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PcmCase {
    const char* what;
    int bits;
    int channels;
    int rate;
};

// Every byte of the source once and in order, and each piece stamped with
// the time of its first frame: exactly, or up to one unit earlier for each
// sample before it, as each sample's duration is truncated to whole units.
void ExpectWholeSource(CWineGraph& g, const TestEngineConfig& c) {
    const uint64_t frameBytes = uint64_t(c.channels) * uint64_t(c.bitsPerSample / 8);
    uint64_t off = 0;
    REFERENCE_TIME lag = 0;
    for (const GrabbedSample& s : g.Samples()) {
        ASSERT_EQ(FirstPatternMismatch(s.bytes.data(), s.bytes.size(), off), s.bytes.size())
            << "at offset " << off;
        EXPECT_EQ(s.hrTime, S_OK);
        const REFERENCE_TIME exact =
            REFERENCE_TIME(off / frameBytes) * kUnitsPerSecond / c.sampleRate;
        EXPECT_LE(s.start, exact);
        EXPECT_GE(s.start, exact - lag - 1) << "at offset " << off;
        EXPECT_LE(s.bytes.size(), uint64_t(c.sampleRate / 16) * frameBytes);
        off += s.bytes.size();
        ++lag;
    }
    EXPECT_EQ(off, uint64_t(c.lengthFrames) * frameBytes);
}

class WinePlayback : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_pEngine) {
            EXPECT_EQ(m_pEngine->LiveReaders(), 0);
            EXPECT_EQ(ReleaseHeld(m_pEngine), 0u) << "the graph released every reference";
        }
    }
    CComRef<CTestEngine> m_pEngine;
};

TEST_F(WinePlayback, UncompressedSourcesPlayToTheEnd) {
    const PcmCase cases[] = {
        {"PCM 16-bit stereo", 16, 2, 48000},     {"PCM 8-bit mono", 8, 1, 22050},
        {"float stereo", 32, 2, 44100},          {"24-bit stereo extensible", 24, 2, 48000},
        {"5.1 16-bit extensible", 16, 6, 48000}, {"float 5.1 extensible", 32, 6, 44100},
    };
    for (const PcmCase& c : cases) {
        SCOPED_TRACE(c.what);
        TestEngineConfig config;
        config.bitsPerSample = c.bits;
        config.channels = c.channels;
        config.sampleRate = c.rate;
        config.lengthFrames = c.rate * 2; // whole seconds: the stop is a whole frame
        m_pEngine = AdoptRef(CTestEngine::Create(config));
        {
            CWineGraph g;
            ASSERT_EQ(g.Create(m_pEngine->Unknown()), S_OK);
            ASSERT_EQ(g.ConnectDirect(), S_OK);
            ASSERT_EQ(g.RemoveClock(), S_OK);
            EXPECT_EQ(g.RunToCompletion(30000), EC_COMPLETE);
            ExpectWholeSource(g, config);
            const std::vector<GrabbedSample> samples = g.Samples();
            ASSERT_FALSE(samples.empty());
            EXPECT_TRUE(samples.front().discontinuity);
            for (const GrabbedSample& s : samples) {
                EXPECT_TRUE(s.syncPoint);
            }
        }
        EXPECT_EQ(ReleaseHeld(m_pEngine), 0u);
    }
}

// With the graph's clock the renderer waits for each sample's time: the same
// source plays in real time and still arrives whole.
TEST_F(WinePlayback, PlaysAgainstTheClock) {
    TestEngineConfig config;
    config.sampleRate = 48000;
    config.lengthFrames = 48000 * 3 / 2;
    m_pEngine = AdoptRef(CTestEngine::Create(config));
    CWineGraph g;
    ASSERT_EQ(g.Create(m_pEngine->Unknown()), S_OK);
    ASSERT_EQ(g.ConnectDirect(), S_OK);
    EXPECT_EQ(g.RunToCompletion(30000), EC_COMPLETE);
    ExpectWholeSource(g, config);
}

// A start of play that fails once the reader exists (its range, its option
// or its start refused): nothing is read or delivered, and the graph gets
// EC_ERRORABORT carrying the engine's own code.
TEST_F(WinePlayback, StartOfPlayFailureAbortsWithTheEnginesCode) {
    const HRESULT kCode = static_cast<HRESULT>(0x80047777);
    for (const char* method : {"SetRange", "SetReaderOption", "Start"}) {
        SCOPED_TRACE(method);
        m_pEngine = AdoptRef(CTestEngine::Create());
        // Every start fails: the graph's run after its pause enters the
        // processing loop again.
        m_pEngine->FailOn(method, kCode, -1);
        {
            CWineGraph g;
            ASSERT_EQ(g.Create(m_pEngine->Unknown()), S_OK);
            ASSERT_EQ(g.ConnectDirect(), S_OK);
            ASSERT_EQ(g.RemoveClock(), S_OK);
            LONG_PTR param1 = 0;
            EXPECT_EQ(g.RunToCompletion(30000, &param1), EC_ERRORABORT);
            EXPECT_EQ(HRESULT(param1), kCode);
            EXPECT_EQ(g.SampleCount(), 0u);
        }
        EXPECT_EQ(m_pEngine->CountCalls("Read("), 0u);
        EXPECT_EQ(m_pEngine->LiveReaders(), 0);
        EXPECT_EQ(ReleaseHeld(m_pEngine), 0u);
    }
}

// A DSS pass-through source with a stop position in its fourth block: the
// blocks before go whole, the one crossing the stop goes with its frame
// count lowered, and the stream ends there.
TEST_F(WinePlayback, DssPassThroughEndsAtTheTrimmedBlock) {
    TestEngineConfig config;
    SetDssSource(config, 8000 * 10);
    for (BYTE i = 0; i < 10; ++i) {
        // 10 frames: 0.32 s a block. Fields the trim must keep as they are.
        std::vector<BYTE> block = DssBlock(10, BYTE(0x30 + i));
        block[0] = 0x12;
        block[1] = 0x34;
        block[3] = 0x56;
        config.codedChunks.push_back(CodedChunk{block, 10 * 256 * 2, TRUE});
    }
    m_pEngine = AdoptRef(CTestEngine::Create(config));
    CWineGraph g;
    ASSERT_EQ(g.Create(m_pEngine->Unknown()), S_OK);
    ASSERT_EQ(g.ConnectDirect(), S_OK);
    ASSERT_EQ(g.RemoveClock(), S_OK);
    CComRef<IMediaSeeking> pSeeking;
    ASSERT_EQ(g.OutputPin()->QueryInterface(IID_IMediaSeeking, pSeeking.AsVoid()), S_OK);
    // One second: 0.96 s of whole blocks, then 0.04 s of the fourth; its
    // 2240 samples beyond the stop round to 9 frames.
    LONGLONG start = 0;
    LONGLONG stop = kUnitsPerSecond;
    ASSERT_EQ(pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                     AM_SEEKING_AbsolutePositioning),
              S_OK);
    pSeeking.Reset();
    EXPECT_EQ(g.RunToCompletion(30000), EC_COMPLETE);

    const std::vector<GrabbedSample> samples = g.Samples();
    ASSERT_EQ(samples.size(), 4u);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<BYTE> expected = config.codedChunks[i].bytes;
        if (i == 3) {
            expected[2] = 1;
        }
        EXPECT_EQ(samples[i].bytes, expected);
        EXPECT_EQ(samples[i].start, REFERENCE_TIME(i) * 32 * kUnitsPerSecond / 100);
        EXPECT_EQ(samples[i].syncPoint, i == 0) << "DSS samples sync only at the start";
    }
    EXPECT_EQ(samples[3].stop - samples[3].start, 256 * kUnitsPerSecond / 8000)
        << "the trimmed block lasts one frame";
}

// An outer object aggregating Wine's Null Renderer that adds IKvPeerMarker:
// the filter our pin connects to then answers the marker.
class CMarkedRenderer : public IKvPeerMarker {
public:
    HRESULT Create() {
        return CoCreateInstance(kClsidNullRenderer, static_cast<IUnknown*>(this),
                                CLSCTX_INPROC_SERVER, IID_IUnknown, m_pInner.AsVoid());
    }
    // Releases the inner object; call once the graph is gone.
    void Close() { m_pInner.Reset(); }

    // The non-delegating IUnknown of the whole object.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
        } else if (IsEqualIID(riid, IID_IKvPeerMarker)) {
            *ppv = static_cast<IKvPeerMarker*>(this);
        } else if (m_pInner) {
            return m_pInner->QueryInterface(riid, ppv);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(InterlockedIncrement(&m_cRef)); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(InterlockedDecrement(&m_cRef)); }

    LONG RefCount() const { return m_cRef; }

private:
    CComRef<IUnknown> m_pInner;
    volatile LONG m_cRef = 1;
};

// WMA pass-through: the reader is told that downstream is plain, and told
// again that it is not when the connected filter answers IKvPeerMarker.
// The coded data go downstream in sixteenth-second pieces, every byte once.
TEST_F(WinePlayback, WmaPassThroughMarksItsDownstream) {
    for (bool marked : {false, true}) {
        SCOPED_TRACE(marked ? "marked downstream" : "plain downstream");
        TestEngineConfig config;
        config.passThrough = TRUE;
        config.extension = "wma";
        config.codedSampleSize = 16000;
        std::vector<BYTE> expected;
        for (int i = 0; i < 6; ++i) {
            CodedChunk chunk;
            for (DWORD k = 0; k < 16000; ++k) {
                chunk.bytes.push_back(PatternByte(expected.size() + k));
            }
            chunk.amount = 24000.0;
            expected.insert(expected.end(), chunk.bytes.begin(), chunk.bytes.end());
            config.codedChunks.push_back(chunk);
        }
        m_pEngine = AdoptRef(CTestEngine::Create(config));
        CMarkedRenderer outer;
        {
            CWineGraph g;
            ASSERT_EQ(g.Create(m_pEngine->Unknown()), S_OK);
            if (marked) {
                // Our pin straight to the marked renderer, without the grabber.
                ASSERT_EQ(outer.Create(), S_OK);
                CComRef<IBaseFilter> pRenderer;
                ASSERT_EQ(outer.QueryInterface(IID_IBaseFilter, pRenderer.AsVoid()), S_OK);
                CComRef<IBaseFilter> pGrabber;
                g.Grabber()->QueryInterface(IID_IBaseFilter, pGrabber.AsVoid());
                CComRef<IBaseFilter> pPlain;
                g.Graph()->FindFilterByName(L"Null Renderer", &pPlain);
                ASSERT_EQ(g.Graph()->RemoveFilter(pGrabber.Get()), S_OK);
                ASSERT_EQ(g.Graph()->RemoveFilter(pPlain.Get()), S_OK);
                pGrabber.Reset();
                pPlain.Reset();
                ASSERT_EQ(g.Graph()->AddFilter(pRenderer.Get(), L"Marked Renderer"), S_OK);
                CComRef<IPin> pIn;
                FindPin(pRenderer.Get(), PINDIR_INPUT, pIn);
                ASSERT_TRUE(pIn);
                ASSERT_EQ(g.Graph()->ConnectDirect(g.OutputPin(), pIn.Get(), nullptr), S_OK);
            } else {
                ASSERT_EQ(g.ConnectDirect(), S_OK);
            }
            ASSERT_EQ(g.RemoveClock(), S_OK);
            m_pEngine->ClearCalls();
            EXPECT_EQ(g.RunToCompletion(30000), EC_COMPLETE);
            if (!marked) {
                EXPECT_EQ(g.Bytes(), expected);
                for (const GrabbedSample& s : g.Samples()) {
                    EXPECT_LE(s.bytes.size(), 12000u) << "a sixteenth of a second of PCM";
                }
            }
        }
        outer.Close();
        EXPECT_EQ(outer.RefCount(), 1);
        std::vector<std::string> plain;
        for (const std::string& call : m_pEngine->Calls()) {
            if (call.compare(0, 18, "SetPlainDownstream") == 0) {
                plain.push_back(call);
            }
        }
        std::vector<std::string> want{"SetPlainDownstream(1)"};
        if (marked) {
            want.push_back("SetPlainDownstream(0)");
        }
        EXPECT_EQ(plain, want);
        EXPECT_EQ(ReleaseHeld(m_pEngine), 0u);
    }
}

} // namespace
