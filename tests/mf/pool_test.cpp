// The media stream's sample pool through Wine's source reader: once
// playing, a consumer that releases what it reads gets the pool's samples
// again and the source makes no sample or buffer; a consumer that holds
// samples, or keeps a sample's buffer past the sample, never sees their
// bytes or times change while it holds them. The samples and buffers the
// module makes are counted at its import table.
#include "mf/support/mf_alloc_count.h"
#include "mf/support/mf_rig.h"
#include "support/test_engine.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

struct HoldCase {
    const char* what;
    size_t held;     // the newest samples the consumer keeps
    bool keepBuffer; // keeps the sample's buffer and releases the sample
    bool noneMade;   // no sample or buffer made once playing
};

const HoldCase kHoldCases[] = {
    {"each sample released at once", 0, false, true},
    {"two samples held", 2, false, true},
    {"forty samples held, more than the pool", 40, false, false},
    {"twelve buffers kept past their samples", 12, true, false},
};

// What the consumer holds of one sample and what it read there.
struct Held {
    CComRef<IMFSample> pSample;
    CComRef<IMFMediaBuffer> pBuffer;
    uint64_t offset = 0; // the stream offset of its first byte
    DWORD cb = 0;
    LONGLONG time = 0;
    LONGLONG duration = 0;
};

// Its bytes still the pattern read at its offset, its time and duration
// still those read.
void ExpectUnchanged(const Held& h) {
    BYTE* p = nullptr;
    DWORD cb = 0;
    ASSERT_EQ(h.pBuffer->Lock(&p, nullptr, &cb), S_OK);
    EXPECT_EQ(cb, h.cb);
    EXPECT_EQ(FirstPatternMismatch(p, cb, h.offset), size_t(cb)) << "at offset " << h.offset;
    h.pBuffer->Unlock();
    if (h.pSample) {
        LONGLONG time = -1;
        LONGLONG duration = -1;
        h.pSample->GetSampleTime(&time);
        h.pSample->GetSampleDuration(&duration);
        EXPECT_EQ(time, h.time);
        EXPECT_EQ(duration, h.duration);
    }
}

TEST(MfPool, ReusesOnlyWhatTheConsumerReleased) {
    CWatchdog watchdog(180);
    constexpr int kWarmup = 16; // pieces before the count starts
    for (const HoldCase& c : kHoldCases) {
        SCOPED_TRACE(c.what);
        TestEngineConfig config;
        config.lengthFrames = 48000 * 60;
        CTestEngine* pEngine = CTestEngine::Create(config);
        {
            CComRef<IMFMediaSource> pSource;
            ASSERT_EQ(MfCreateSource(pEngine->Unknown(), &pSource), S_OK);
            ASSERT_GT(MfAllocCount::Install(MfAllocCount::ModuleOf(pSource.Get())), 0);
            CComRef<IMFSourceReader> pReader;
            ASSERT_EQ(MFCreateSourceReaderFromMediaSource(pSource.Get(), nullptr, &pReader), S_OK);
            MfAllocCount::Reset();
            std::deque<Held> held;
            uint64_t offset = 0;
            int pieces = 0;
            LONG madeAtWarmup = 0;
            for (;;) {
                DWORD dwFlags = 0;
                LONGLONG rt = 0;
                Held h;
                ASSERT_EQ(pReader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr,
                                              &dwFlags, &rt, &h.pSample),
                          S_OK);
                ASSERT_FALSE(dwFlags & MF_SOURCE_READERF_ERROR);
                if (dwFlags & MF_SOURCE_READERF_ENDOFSTREAM) {
                    break;
                }
                ASSERT_TRUE(h.pSample);
                ASSERT_EQ(h.pSample->ConvertToContiguousBuffer(&h.pBuffer), S_OK);
                ASSERT_EQ(h.pBuffer->GetCurrentLength(&h.cb), S_OK);
                h.offset = offset;
                offset += h.cb;
                h.pSample->GetSampleTime(&h.time);
                h.pSample->GetSampleDuration(&h.duration);
                ExpectUnchanged(h);
                if (c.keepBuffer) {
                    h.pSample = nullptr;
                }
                if (++pieces == kWarmup) {
                    madeAtWarmup = MfAllocCount::Made();
                }
                held.push_back(std::move(h));
                while (held.size() > c.held) {
                    ExpectUnchanged(held.front());
                    held.pop_front();
                }
            }
            for (const Held& h : held) {
                ExpectUnchanged(h);
            }
            EXPECT_EQ(offset, uint64_t(config.lengthFrames) * 4) << "every byte once";
            ASSERT_GT(pieces, 10 * kWarmup);
            EXPECT_GT(madeAtWarmup, 0) << "the count sees the first samples made";
            const LONG madePlaying = MfAllocCount::Made() - madeAtWarmup;
            if (c.noneMade) {
                EXPECT_EQ(madePlaying, 0) << "over " << pieces - kWarmup << " pieces";
            } else {
                EXPECT_GT(madePlaying, 0) << "held samples are not taken back";
            }
            held.clear();
            pReader = nullptr;
            pSource->Shutdown();
        }
        EXPECT_EQ(pEngine->LiveReaders(), 0);
        EXPECT_EQ(pEngine->Release(), 0u);
    }
    EXPECT_EQ(MfCanUnloadNow(), S_OK);
}

} // namespace
