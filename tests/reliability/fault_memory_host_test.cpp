// Memory failing under the filter, through the native platform's hooks:
// GlobalAlloc (the work buffers) at the start of play, and task memory (the
// media types and their format blocks) from the first allocation of the
// connection on. Each ends cleanly, and every global block, allocator and
// media sample is gone afterwards.
#include "platform/com_apartment.h"
#include "support/com_held.h"
#include "reliability/fault_rig.h"

#include <kv_posix_hooks.h>

namespace {

using namespace rig;

struct Live {
    LONG globalBlocks = KvHookLiveGlobalBlocks();
    LONG allocators = KvHookLiveAllocators();
    LONG samples = KvHookLiveSamples();
};

void ExpectSameLive(const Live& before) {
    const Live after;
    EXPECT_EQ(after.globalBlocks, before.globalBlocks);
    EXPECT_EQ(after.allocators, before.allocators);
    EXPECT_EQ(after.samples, before.samples);
}

class MemoryFault : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_com.Result())); }
    void TearDown() override {
        KvHookFailNextGlobalAllocs(0);
        KvHookFailNextTaskMemAllocs(0);
    }

    CComApartmentScope m_com{COINIT_MULTITHREADED}; // first made, last gone
};

void MakeDss(TestEngineConfig& c) {
    SetDssSource(c, 8000);
    c.codedFormat = std::vector<BYTE>(14, 0x22);
    c.codedChunks = {{std::vector<BYTE>(512, 1), 5120.0, TRUE}};
}

// No work buffer: the start of play fails with E_FAIL before any reader is
// made, and the first fill reports it to the graph.
TEST_F(MemoryFault, WorkBufferAllocationFailing) {
    CWatchdog watchdog("work buffer allocation failing");
    for (LONG count : {1, 1000}) {
        SCOPED_TRACE(count);
        const Live before;
        CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create());
        RigOptions options;
        options.beforePlay = [count](CTestSink*, IMediaSeeking*) {
            KvHookFailNextGlobalAllocs(count);
        };
        const RigOutcome out = PlayOnce(pEngine, options);
        KvHookFailNextGlobalAllocs(0);
        EXPECT_EQ(EndingOf(out), Ending::Aborted);
        EXPECT_EQ(out.aborts, std::vector<HRESULT>{E_FAIL});
        EXPECT_EQ(out.cSamples, 0u);
        EXPECT_EQ(pEngine->CountCalls("CreateReader"), 0u);
        ExpectNothingLeft(out.left);
        pEngine.Reset();
        ExpectSameLive(before);
    }
}

enum class Memory { Global, Task };

// One allocation failing at every point of the filter's work: the engine's
// call log of a clean run gives the points, and at the k-th engine call the
// next allocation of that kind is made to fail. Whatever it hits (a media
// type, a format block, a work buffer), the stream ends cleanly: the
// connection is refused, or the graph gets EC_ERRORABORT, or it plays to
// its end; nothing is left and it never hangs.
TEST_F(MemoryFault, OneAllocationFailingAtEveryPoint) {
    CWatchdog watchdog("one allocation failing", 100);
    for (Memory memory : {Memory::Global, Memory::Task}) {
        for (bool bCoded : {false, true}) {
            const char* what = memory == Memory::Global ? "GlobalAlloc" : "CoTaskMemAlloc";
            SCOPED_TRACE(std::string(what) + (bCoded ? ", dss" : ", pcm"));
            TestEngineConfig config;
            config.lengthFrames = 4800;
            if (bCoded) {
                MakeDss(config);
            }
            size_t cCalls = 0;
            {
                CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create(config));
                ASSERT_EQ(EndingOf(PlayOnce(pEngine)), Ending::Completed);
                cCalls = pEngine->Calls().size();
                pEngine.Reset();
            }
            size_t cChanged = 0;
            for (size_t k = 0; k < cCalls; ++k) {
                SCOPED_TRACE(k);
                const Live before;
                TestEngineConfig armed = config;
                armed.callHook = [k, memory](size_t index) {
                    if (index == k) {
                        if (memory == Memory::Global) {
                            KvHookFailNextGlobalAllocs(1);
                        } else {
                            KvHookFailNextTaskMemAllocs(1);
                        }
                    }
                };
                CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create(armed));
                const RigOutcome out = PlayOnce(pEngine);
                KvHookFailNextGlobalAllocs(0);
                KvHookFailNextTaskMemAllocs(0);
                const Ending ending = EndingOf(out);
                EXPECT_NE(ending, Ending::NoEnd);
                EXPECT_NE(ending, Ending::NoSetTracks);
                if (ending == Ending::Aborted) {
                    ASSERT_EQ(out.aborts.size(), 1u);
                    EXPECT_TRUE(FAILED(out.aborts[0]));
                }
                if (ending != Ending::Completed) {
                    ++cChanged;
                } else {
                    EXPECT_EQ(out.cEndOfStream, 1u);
                }
                ExpectNothingLeft(out.left);
                pEngine.Reset();
                ExpectSameLive(before);
            }
            std::printf("[ figures  ] %s, %s: %zu points, %zu ended the stream early\n", what,
                        bCoded ? "dss" : "pcm", cCalls, cChanged);
        }
    }
}

// A media type copy that finds no memory answers E_OUTOFMEMORY and leaves
// the empty type, not a type that claims a format it does not carry.
TEST_F(MemoryFault, MediaTypeCopyWithoutMemoryIsEmpty) {
    CMediaType source(&MEDIATYPE_Audio);
    source.SetFormatType(&FORMAT_WaveFormatEx);
    BYTE format[18] = {1};
    ASSERT_TRUE(source.SetFormat(format, sizeof(format)));
    CMediaType target;
    KvHookFailNextTaskMemAllocs(1);
    EXPECT_EQ(target.Set(source), E_OUTOFMEMORY);
    EXPECT_TRUE(target == CMediaType());
    EXPECT_FALSE(target.IsValid());
    KvHookFailNextTaskMemAllocs(1);
    target = source;
    EXPECT_TRUE(target == CMediaType());
    EXPECT_EQ(target.lSampleSize, 1u);
}

// One task-memory allocation failing at every point of a media type
// request, the points being the engine's calls of a clean request and the
// moment the reader has written the coded type: the PCM type's format
// block, the coded type the reader describes, its stored copy and the copy
// handed out. The request answers E_OUTOFMEMORY with the caller's type
// left empty, or succeeds whole; nothing half-made is kept, and the next
// request, with memory back, hands out the whole type.
TEST_F(MemoryFault, MediaTypeAllocationFailingAtEveryPoint) {
    const struct {
        const char* what;
        std::function<void(TestEngineConfig&)> engine;
    } cases[] = {
        {"pcm", [](TestEngineConfig&) {}},
        {"float 5.1 extensible",
         [](TestEngineConfig& c) {
             c.bitsPerSample = 32;
             c.channels = 6;
         }},
        {"dss", MakeDss},
        {"wma",
         [](TestEngineConfig& c) {
             c.passThrough = TRUE;
             c.extension = "wma";
             c.codedFormat = std::vector<BYTE>(6, 0x33);
             c.codedSampleSize = 9000;
         }},
    };
    using Probe = CKvTracksStreamProbe;
    for (const auto& c : cases) {
        for (bool bCached : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (bCached ? ", coded type kept" : ""));
            TestEngineConfig config;
            c.engine(config);
            CFilterRig rig;
            CKvTracksStream* pStream = rig.Make(config);
            ASSERT_NE(pStream, nullptr);
            CTestEngine* pEngine = rig.m_pEngine;
            CMediaType whole;
            ASSERT_EQ(Probe::MediaType(pStream, &whole), S_OK);
            ASSERT_NE(whole.cbFormat, 0u);
            auto prepare = [&]() {
                if (!bCached) {
                    Probe::PassThroughType(pStream).InitMediaType();
                    Probe::PassThroughTypeValid(pStream) = FALSE;
                }
            };
            prepare();
            pEngine->ClearCalls();
            ASSERT_EQ(Probe::MediaType(pStream, &whole), S_OK);
            const size_t cCalls = pEngine->Calls().size();
            size_t cFailed = 0;
            // Points 0..cCalls-1: the engine's calls; cCalls: the reader has
            // just written the coded type.
            for (size_t k = 0; k <= cCalls; ++k) {
                SCOPED_TRACE(k);
                prepare();
                pEngine->ClearCalls();
                pEngine->Configure([k, cCalls](TestEngineConfig& cfg) {
                    cfg.callHook = [k](size_t index) {
                        if (index == k) {
                            KvHookFailNextTaskMemAllocs(1);
                        }
                    };
                    cfg.formatHook = [k, cCalls]() {
                        if (k == cCalls) {
                            KvHookFailNextTaskMemAllocs(1);
                        }
                    };
                });
                CMediaType mt;
                const HRESULT hr = Probe::MediaType(pStream, &mt);
                KvHookFailNextTaskMemAllocs(0);
                pEngine->Configure([](TestEngineConfig& cfg) {
                    cfg.callHook = nullptr;
                    cfg.formatHook = nullptr;
                });
                if (hr == S_OK) {
                    EXPECT_TRUE(mt == whole);
                    EXPECT_EQ(mt.lSampleSize, whole.lSampleSize);
                } else {
                    ++cFailed;
                    EXPECT_EQ(hr, E_OUTOFMEMORY);
                    EXPECT_TRUE(mt == CMediaType()) << "the caller's type stays empty";
                    if (Probe::PassThroughTypeValid(pStream)) {
                        EXPECT_TRUE(Probe::PassThroughType(pStream) == whole)
                            << "no broken coded type kept";
                    }
                }
                CMediaType after;
                ASSERT_EQ(Probe::MediaType(pStream, &after), S_OK);
                EXPECT_TRUE(after == whole) << "the next request has the whole type";
                EXPECT_EQ(after.lSampleSize, whole.lSampleSize);
            }
            EXPECT_GE(cFailed, 1u);
            std::printf("[ figures  ] %s%s: %zu points, %zu refused for memory\n", c.what,
                        bCached ? " (coded type kept)" : "", cCalls + 1, cFailed);
            ExpectNothingLeft(rig.Teardown());
        }
    }
}

} // namespace
