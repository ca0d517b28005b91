// The media source through Wine's source reader, sync and async, against
// the filter in Wine's graph for the same engine: every sample's bytes and
// duration equal the filter piece's, its time the filter's stamp plus the
// time of the start frame. Seeks land on the frame the position lies in.
#include "mf/support/mf_rig.h"
#include "support/test_engine.h"
#include "support/units.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

namespace {

struct ParityCase {
    const char* what;
    int bits;
    int channels;
    int rate;
};

const ParityCase kParityCases[] = {
    {"44.1 kHz 16-bit stereo", 16, 2, 44100},
    {"48 kHz float 6 channels", 32, 6, 48000},
};

TestEngineConfig TenSeconds(const ParityCase& c) {
    TestEngineConfig config;
    config.bitsPerSample = c.bits;
    config.channels = c.channels;
    config.sampleRate = c.rate;
    config.lengthFrames = LONGLONG(c.rate) * 10;
    return config;
}

void ExpectSamePieces(const std::vector<MfPiece>& mf, const std::vector<MfPiece>& filter,
                      LONGLONG rtStartFrame) {
    ASSERT_EQ(mf.size(), filter.size());
    for (size_t i = 0; i < mf.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(mf[i].bytes, filter[i].bytes);
        EXPECT_EQ(mf[i].duration, filter[i].duration);
        EXPECT_EQ(mf[i].time, filter[i].time + rtStartFrame);
        EXPECT_EQ(mf[i].discontinuity, filter[i].discontinuity);
        EXPECT_EQ(mf[i].cleanPoint, filter[i].cleanPoint);
    }
}

class MfReader : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_pEngine != nullptr) {
            EXPECT_EQ(m_pEngine->LiveReaders(), 0);
            EXPECT_EQ(m_pEngine->Release(), 0u) << "every reference released";
        }
        EXPECT_EQ(MfCanUnloadNow(), S_OK);
    }
    CTestEngine* m_pEngine = nullptr;
};

TEST_F(MfReader, SyncAndAsyncMatchTheFilterPieceForPiece) {
    CWatchdog watchdog(120);
    for (const ParityCase& c : kParityCases) {
        SCOPED_TRACE(c.what);
        m_pEngine = CTestEngine::Create(TenSeconds(c));
        std::vector<MfPiece> filter;
        ASSERT_EQ(FilterPieces(m_pEngine->Unknown(), filter), S_OK);
        ASSERT_FALSE(filter.empty());
        for (int async = 0; async < 2; ++async) {
            SCOPED_TRACE(async ? "async" : "sync");
            CComRef<IMFMediaSource> pSource;
            ASSERT_EQ(MfCreateSource(m_pEngine->Unknown(), &pSource), S_OK);
            std::vector<MfPiece> mf;
            ASSERT_EQ(async ? MfReadAllAsync(pSource.Get(), mf) : MfReadAllSync(pSource.Get(), mf),
                      S_OK);
            pSource->Shutdown();
            ExpectSamePieces(mf, filter, 0);
        }
        EXPECT_EQ(m_pEngine->LiveReaders(), 0);
        EXPECT_EQ(m_pEngine->Release(), 0u);
        m_pEngine = nullptr;
    }
}

// SetCurrentPosition(T): the first sample starts at frame floor(T * rate /
// 10^7), stamped with that frame's time; at the duration the stream ends at
// once. (Past it the source refuses the start with MF_E_INVALIDREQUEST:
// checked on the source itself in the event tests, as Wine's reader does
// not pass that refusal on.)
TEST_F(MfReader, SeeksLandOnTheFrameThePositionLiesIn) {
    CWatchdog watchdog(120);
    TestEngineConfig config;
    config.sampleRate = 48000;
    config.lengthFrames = 48000 * 2;
    m_pEngine = CTestEngine::Create(config);
    const LONGLONG duration = 2 * kUnitsPerSecond;
    const LONGLONG lastFrame = LONGLONG(48000 * 2 - 1) * kUnitsPerSecond / 48000;
    const LONGLONG positions[] = {0, 1, 10123457, lastFrame, duration};
    for (LONGLONG t : positions) {
        SCOPED_TRACE(t);
        CComRef<IMFMediaSource> pSource;
        ASSERT_EQ(MfCreateSource(m_pEngine->Unknown(), &pSource), S_OK);
        std::vector<MfPiece> pieces;
        ASSERT_EQ(MfReadAllSync(pSource.Get(), pieces, &t), S_OK);
        pSource->Shutdown();
        const uint64_t frame = uint64_t(t) * 48000 / kUnitsPerSecond;
        if (frame >= 48000 * 2) {
            EXPECT_TRUE(pieces.empty());
            continue;
        }
        ASSERT_FALSE(pieces.empty());
        EXPECT_EQ(pieces.front().time, LONGLONG(frame) * kUnitsPerSecond / 48000);
        EXPECT_TRUE(pieces.front().discontinuity);
        uint64_t off = frame * 4;
        for (const MfPiece& p : pieces) {
            ASSERT_EQ(FirstPatternMismatch(p.bytes.data(), p.bytes.size(), off), p.bytes.size());
            off += p.bytes.size();
        }
        EXPECT_EQ(off, 48000u * 2 * 4) << "to the end";
    }
    EXPECT_EQ(uint64_t(10123457) * 48000 / kUnitsPerSecond, 48592u);
}

// After the end of the stream a seek plays again, through the reader.
TEST_F(MfReader, SeekAfterTheEndPlaysAgain) {
    CWatchdog watchdog(60);
    TestEngineConfig config;
    config.sampleRate = 8000;
    config.lengthFrames = 8000;
    m_pEngine = CTestEngine::Create(config);
    CComRef<IMFMediaSource> pSource;
    ASSERT_EQ(MfCreateSource(m_pEngine->Unknown(), &pSource), S_OK);
    CComRef<IMFSourceReader> pReader;
    ASSERT_EQ(MFCreateSourceReaderFromMediaSource(pSource.Get(), nullptr, &pReader), S_OK);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        if (pass == 1) {
            PROPVARIANT var = MfTime(0);
            ASSERT_EQ(pReader->SetCurrentPosition(GUID_NULL, var), S_OK);
        }
        uint64_t off = 0;
        for (;;) {
            DWORD dwFlags = 0;
            LONGLONG rt = 0;
            CComRef<IMFSample> pSample;
            ASSERT_EQ(pReader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &dwFlags,
                                          &rt, &pSample),
                      S_OK);
            if (pSample) {
                const MfPiece p = MfPieceOf(pSample.Get());
                ASSERT_EQ(FirstPatternMismatch(p.bytes.data(), p.bytes.size(), off),
                          p.bytes.size());
                off += p.bytes.size();
            }
            if (dwFlags & MF_SOURCE_READERF_ENDOFSTREAM) {
                break;
            }
        }
        EXPECT_EQ(off, 8000u * 4);
    }
    pReader.Reset();
    pSource->Shutdown();
}

// A stop position: the last uncompressed sample ends at the frame the stop
// lies in, and the bytes are the filter's for the same stop.
TEST_F(MfReader, StopPositionCutsAsTheFilterDoes) {
    CWatchdog watchdog(60);
    TestEngineConfig config;
    config.sampleRate = 44100;
    config.lengthFrames = 44100 * 2;
    m_pEngine = CTestEngine::Create(config);
    const LONGLONG stop = 12345678;
    std::vector<MfPiece> filter;
    ASSERT_EQ(FilterPieces(m_pEngine->Unknown(), filter, stop), S_OK);
    CComRef<IMFMediaSource> pSource;
    ASSERT_EQ(MfCreateSource(m_pEngine->Unknown(), &pSource), S_OK);
    CComRef<IKvMediaSourceStop> pStop;
    ASSERT_EQ(pSource->QueryInterface(IID_IKvMediaSourceStop, pStop.AsVoid()), S_OK);
    EXPECT_EQ(pStop->SetStopPosition(-1), E_INVALIDARG);
    ASSERT_EQ(pStop->SetStopPosition(stop), S_OK);
    LONGLONG got = 0;
    EXPECT_EQ(pStop->GetStopPosition(&got), S_OK);
    EXPECT_EQ(got, stop);
    std::vector<MfPiece> mf;
    ASSERT_EQ(MfReadAllSync(pSource.Get(), mf), S_OK);
    pSource->Shutdown();
    ExpectSamePieces(mf, filter, 0);
    uint64_t bytes = 0;
    for (const MfPiece& p : mf) {
        bytes += p.bytes.size();
    }
    EXPECT_EQ(bytes / 4, uint64_t(stop) * 44100 / kUnitsPerSecond);
}

// DSS pass-through with a stop in the fourth block: the same blocks as the
// filter's, the one crossing the stop trimmed alike.
TEST_F(MfReader, DssTrimEqualsTheFilters) {
    CWatchdog watchdog(60);
    TestEngineConfig config;
    SetDssSource(config, 8000 * 10);
    for (BYTE i = 0; i < 10; ++i) {
        config.codedChunks.push_back(CodedChunk{DssBlock(10, BYTE(0x30 + i)), 10 * 256 * 2, TRUE});
    }
    const LONGLONG stop = 11000000; // 1.1 s: in the fourth block of 0.32 s
    m_pEngine = CTestEngine::Create(config);
    std::vector<MfPiece> filter;
    ASSERT_EQ(FilterPieces(m_pEngine->Unknown(), filter, stop), S_OK);
    m_pEngine->Release();
    m_pEngine = CTestEngine::Create(config);
    CComRef<IMFMediaSource> pSource;
    ASSERT_EQ(MfCreateSource(m_pEngine->Unknown(), &pSource), S_OK);
    CComRef<IKvMediaSourceStop> pStop;
    ASSERT_EQ(pSource->QueryInterface(IID_IKvMediaSourceStop, pStop.AsVoid()), S_OK);
    ASSERT_EQ(pStop->SetStopPosition(stop), S_OK);
    std::vector<MfPiece> mf;
    ASSERT_EQ(MfReadAllSync(pSource.Get(), mf), S_OK);
    pSource->Shutdown();
    size_t trimmed = 0;
    for (const MfPiece& p : filter) {
        trimmed += p.bytes.size() >= 3 && p.bytes[2] != 10 ? 1 : 0;
    }
    EXPECT_GE(trimmed, 1u) << "the block crossing the stop is trimmed";
    ExpectSamePieces(mf, filter, 0);
}

} // namespace
