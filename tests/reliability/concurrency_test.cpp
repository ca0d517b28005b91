// Every thread at once: host threads set the playback rate, the buffer
// duration, stop requests and the codec profile in a loop, while the worker
// fills and graph threads seek, query the pin's media types and change the
// filter's state. Run under ThreadSanitizer (the host-tsan preset) it must
// report nothing; in every build no thread may hang (a watchdog ends the
// process) and the filter must come apart with nothing left.
//
// Length of the run: KV_CONCURRENCY_SECONDS (default 3, a CI-sized run;
// 60 for the long run of scripts/reliability.sh).
#include "reliability/fault_rig.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

using namespace rig;

// atoi gives 0 for text that is not a number, so an unset variable, "abc", "0" and "-5" all fall
// back to 3 seconds.
int RunSeconds() {
    const char* p = std::getenv("KV_CONCURRENCY_SECONDS");
    const int n = p != nullptr ? std::atoi(p) : 0;
    return n > 0 ? n : 3;
}

// A kind of input for the filter: engine fills in the configuration before the engine is created,
// and name labels the test and its printed figures.
struct Source {
    const char* name;
    std::function<void(TestEngineConfig&)> engine;
};

// Each length is an hour's worth of frames, for example 48000 * 3600 = 172,800,000, which is long
// beside a run of a few seconds.
const Source kSources[] = {
    {"pcm", [](TestEngineConfig& c) { c.lengthFrames = 48000LL * 3600; }},
    {"dss",
     [](TestEngineConfig& c) {
         SetDssSource(c, 8000LL * 3600);
         // assign replaces the whole chunk list, so it comes after the call that sets up the
         // source.
         c.codedChunks.assign(64, CodedChunk{DssBlock(10), 5120.0, TRUE});
     }},
    {"wma",
     [](TestEngineConfig& c) {
         c.passThrough = TRUE;
         c.extension = "wma";
         c.sampleRate = 44100;
         c.lengthFrames = 44100LL * 3600;
         c.codedSampleSize = 4096;
         c.codedChunks.assign(64, CodedChunk{std::vector<BYTE>(4096, 7), 16384.0, TRUE});
     }},
};

// The parameter is an index into kSources.
class Concurrency : public FilterRigTest, public ::testing::WithParamInterface<size_t> {};

// A thread that repeats its step until told to end, then reports how often
// it ran.
class CLoop {
public:
    // The thread keeps its own copy of step but only a reference to bEnd, which must outlive the
    // loop. The fixed seed repeats the sequence of choices from run to run, though not how the
    // threads interleave.
    CLoop(std::atomic<bool>& bEnd, std::function<void(std::mt19937&)> step, unsigned seed)
        : m_thread([this, &bEnd, step, seed] {
              // COM is initialised per thread, so the matching CoUninitialize has to run on this
              // same thread.
              CoInitializeEx(nullptr, COINIT_MULTITHREADED);
              std::mt19937 random(seed);
              while (!bEnd.load()) {
                  step(random);
                  m_cRuns.fetch_add(1);
              }
              CoUninitialize();
          }) {}
    // Waits for the step in progress to finish. bEnd must be set before this runs, or the join
    // never returns.
    ~CLoop() { m_thread.join(); }
    long Runs() const { return m_cRuns.load(); }

private:
    // Declared before m_thread because members are built in this order: the thread may count a run
    // as soon as it starts.
    std::atomic<long> m_cRuns{0};
    std::thread m_thread;
};

void Nap(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

TEST_P(Concurrency, EveryThreadAtOnce) {
    const Source& source = kSources[GetParam()];
    const int seconds = RunSeconds();
    // The extra 60 seconds leave room for setup, the joins and teardown around the timed part.
    CWatchdog watchdog("concurrency", seconds + 60);

    TestEngineConfig config;
    source.engine(config);
    CreateEngine(config);
    ASSERT_EQ(CreateFilter(), S_OK);
    // These pointers are fetched once, before any loop starts, so the threads share plain values
    // and need not go through the fixture.
    CKvTracksReader* pFilter = m_pFilter;
    IKvTracksReader* pControl = Control();
    IKvCodecProfile* pProfile = Profile();
    CKvTracksStream* pStream = Stream();
    IPin* pPin = static_cast<IPin*>(static_cast<CBasePin*>(pStream));
    IMediaSeeking* pSeeking = MediaSeeking();
    ASSERT_NE(pSeeking, nullptr);
    ASSERT_EQ(JoinGraph(), S_OK);
    ASSERT_EQ(SetTracks(), S_OK);
    ASSERT_EQ(Connect(), S_OK);
    CTestSink* pSink = m_pSink;
    ASSERT_EQ(Pause(), S_OK);

    LONGLONG duration = 0;
    ASSERT_EQ(pSeeking->GetDuration(&duration), S_OK);
    std::atomic<bool> bEnd{false};
    // Failures are counted on the state thread and judged on the main thread after the joins.
    std::atomic<long> cStateFailures{0};
    {
        // Zero and a negative rate are included on purpose. The result of the call is ignored:
        // what matters is that it can be made at any moment.
        const float rates[] = {1.0f, 0.5f, 2.0f, -1.0f, 0.25f, 0.0f};
        CLoop rate(
            bEnd,
            [&](std::mt19937& r) {
                pControl->SetPlaybackRate(rates[r() % 6]);
                Nap(1);
            },
            1);
        const LONG durations[] = {125, 500, 2000, 40};
        CLoop buffer(
            bEnd,
            [&](std::mt19937& r) {
                pControl->SetBufferDuration(durations[r() % 4]);
                Nap(1);
            },
            2);
        CLoop stop(
            bEnd,
            [&](std::mt19937& r) {
                pControl->RequestStop();
                Nap(int(r() % 20));
            },
            3);
        // Declared before the loop that uses its address, so it is destroyed only after that
        // loop's thread has been joined.
        int profileData = 0;
        CLoop profile(
            bEnd,
            [&](std::mt19937& r) {
                void* pOut = nullptr;
                if (r() % 2 == 0) {
                    pProfile->SetCodecProfile(&profileData);
                } else {
                    pProfile->GetCodecProfile(&pOut, nullptr);
                }
                Nap(2);
            },
            4);
        CLoop seek(
            bEnd,
            [&](std::mt19937& r) {
                // The guard avoids a modulo by zero. Targets run up to duration - 1, and the stop
                // lies one second later (10,000,000 units of 100 ns), so it can fall past the end.
                LONGLONG start = duration > 0 ? LONGLONG(r() % uint64_t(duration)) : 0;
                LONGLONG stop = start + 10000000;
                if (r() % 3 == 0) {
                    pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                           AM_SEEKING_AbsolutePositioning);
                } else {
                    pSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning);
                }
                if (r() % 4 == 0) {
                    pSeeking->SetRate(r() % 2 == 0 ? 2.0 : 1.0);
                }
                LONGLONG current = 0;
                pSeeking->GetCurrentPosition(&current);
                Nap(int(r() % 5));
            },
            5);
        CLoop types(
            bEnd,
            [&](std::mt19937&) {
                IEnumMediaTypes* pEnum = nullptr;
                if (SUCCEEDED(pPin->EnumMediaTypes(&pEnum))) {
                    AM_MEDIA_TYPE* pmt = nullptr;
                    ULONG cFetched = 0;
                    // Compared with S_OK because Next also returns the success code S_FALSE when
                    // it fetched fewer than asked, and then there is no type to use.
                    if (pEnum->Next(1, &pmt, &cFetched) == S_OK) {
                        pPin->QueryAccept(pmt);
                        // The enumerator allocated this structure, so structure and format block
                        // are both freed; mt below lives on the stack and only its contents are.
                        DeleteMediaType(pmt);
                    }
                    pEnum->Release();
                }
                AM_MEDIA_TYPE mt{};
                if (SUCCEEDED(pPin->ConnectionMediaType(&mt))) {
                    FreeMediaType(mt);
                }
                Nap(1);
            },
            6);
        CLoop state(
            bEnd,
            [&](std::mt19937& r) {
                HRESULT hrState = S_OK;
                switch (r() % 3) {
                case 0:
                    hrState = pFilter->Stop();
                    break;
                case 1:
                    hrState = pFilter->Pause();
                    break;
                default:
                    hrState = pFilter->Run(0);
                    break;
                }
                // FAILED lets S_FALSE through, which a filter may return while a state change is
                // still completing.
                if (FAILED(hrState)) {
                    cStateFailures.fetch_add(1);
                }
                Nap(int(r() % 10));
            },
            7);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        // Must come before the block ends, where the loops are destroyed in reverse order and each
        // destructor joins its thread.
        bEnd.store(true);
        // The loops may still be in their last step here, so the printed counts are a snapshot.
        std::printf("[ figures  ] %s, %d s: rate %ld, buffer %ld, stop %ld, profile %ld, "
                    "seek %ld, types %ld, state %ld loops; %zu samples\n",
                    source.name, seconds, rate.Runs(), buffer.Runs(), stop.Runs(), profile.Runs(),
                    seek.Runs(), types.Runs(), state.Runs(), pSink->CountOf(SinkCall::Receive));
    }
    EXPECT_EQ(cStateFailures.load(), 0);
    // Without a delivered sample the worker would not have taken part, and the run would show
    // little.
    EXPECT_GT(pSink->CountOf(SinkCall::Receive), 0u);

    EXPECT_EQ(Stop(), S_OK); // the rig's teardown then checks that nothing is left
}

// The values are the indices of kSources; a source added there runs only if its index is added
// here.
INSTANTIATE_TEST_SUITE_P(Sources, Concurrency, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(kSources[info.param].name);
                         });

} // namespace
