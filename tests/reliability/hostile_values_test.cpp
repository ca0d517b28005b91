// An engine reporting values outside every sensible range: sample sizes,
// channel counts and rates that make no format, lengths and starts that are
// negative or beyond any timeline, reads that report more than they were
// asked for or amounts that are not numbers, an extension without its
// terminator, a coded media type whose format size has no block. Each run
// goes through the whole filter, with the sanitizers watching every buffer:
// it never crashes or hangs, refuses what it cannot play with a failing
// HRESULT, and what it does play is the engine's data, in order.
#include "platform/com_apartment.h"
#include "support/com_held.h"
#include "reliability/fault_rig.h"

#include "core/math/fill_math.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using namespace rig;

constexpr LONGLONG kMax64 = std::numeric_limits<LONGLONG>::max();
constexpr LONGLONG kMin64 = std::numeric_limits<LONGLONG>::min();

// A reader that reports cbExtra bytes more than it was asked for.
std::function<void(DWORD, DWORD*, double*)> ReadsMore(DWORD cbExtra) {
    return [cbExtra](DWORD cbRequest, DWORD* pcbRead, double*) { *pcbRead = cbRequest + cbExtra; };
}

// A reader that reports this amount, whatever it read.
std::function<void(DWORD, DWORD*, double*)> ReportsAmount(double amount) {
    return [amount](DWORD, DWORD*, double* pAmount) { *pAmount = amount; };
}

void Union(IKvTracksReader* p) {
    p->SetPlayFromPosition(0);
}

// How a case may end. Formats that ask for very large buffers (hundreds of
// megabytes a sample) may also find the memory missing, above all in a
// 32-bit process: the allocator's commit fails (no pause) or the work
// buffer is refused (EC_ERRORABORT with E_FAIL).
struct HostileCase {
    const char* what;
    std::function<void(TestEngineConfig&)> engine;
    std::function<void(IKvTracksReader*)> configure;
    Ending ending;
    HRESULT hrAbort; // Aborted: the code the graph gets
    bool bBig;       // may run out of memory instead
    bool bPlaysOn;   // the data never ends: stopped after a while
    bool bOwnFrames; // the filter's frame is not the engine's (see below)
};

const HRESULT kBadRead = FillMath::kBadReadResult;

// The thread sanitizer tracks every byte written: filling buffers of
// hundreds of megabytes takes it minutes. Those cases are about arithmetic
// and memory, which the address and undefined-behaviour build covers.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// A format whose buffers are large: a low rate and a few frames keep the run
// short where the memory is there.
void Small(TestEngineConfig& c) {
    c.sampleRate = 8000;
    c.lengthFrames = 16;
}

// clang-format off
const HostileCase kCases[] = {
    {"bits 0", [](TestEngineConfig& c) { c.bitsPerSample = 0; }, nullptr, Ending::NoConnection, S_OK, false, false, false},
    {"bits 1", [](TestEngineConfig& c) { c.bitsPerSample = 1; }, nullptr, Ending::Completed, S_OK, false, false, false},
    {"bits 7", [](TestEngineConfig& c) { c.bitsPerSample = 7; }, nullptr, Ending::Completed, S_OK, false, false, false},
    {"bits 33", [](TestEngineConfig& c) { c.bitsPerSample = 33; }, nullptr, Ending::Completed, S_OK, false, false, false},
    {"bits 64", [](TestEngineConfig& c) { c.bitsPerSample = 64; }, nullptr, Ending::Completed, S_OK, false, false, false},
    {"bits 65535", [](TestEngineConfig& c) { c.bitsPerSample = 65535; Small(c); }, nullptr, Ending::Completed, S_OK, true, false, false},
    // 65535 bits for the filter; the engine's own frame is empty: no data.
    {"bits -1", [](TestEngineConfig& c) { c.bitsPerSample = -1; Small(c); }, nullptr, Ending::Completed, S_OK, true, false, false},
    {"channels 0", [](TestEngineConfig& c) { c.channels = 0; }, nullptr, Ending::NoConnection, S_OK, false, false, false},
    // 65535 channels of 2 or 4 bytes do not fit the format's 16-bit block
    // size: no format record is built, so no media type.
    {"channels 65535", [](TestEngineConfig& c) { c.channels = 65535; Small(c); }, nullptr, Ending::NoConnection, S_OK, true, false, true},
    {"channels 65535, float", [](TestEngineConfig& c) { c.channels = 65535; c.bitsPerSample = 32; Small(c); }, nullptr, Ending::NoConnection, S_OK, true, false, true},
    {"rate 0", [](TestEngineConfig& c) { c.sampleRate = 0; }, nullptr, Ending::NoConnection, S_OK, false, false, false},
    // 4 bytes a frame at 2^32 - 1 Hz: a byte rate past the 32-bit field.
    {"rate 0xFFFFFFFF", [](TestEngineConfig& c) { c.sampleRate = -1; }, nullptr, Ending::NoConnection, S_OK, true, false, false},
    // A negative length is a negative duration, so a stop before the start.
    {"length -1", [](TestEngineConfig& c) { c.lengthFrames = -1; }, nullptr, Ending::Completed, S_OK, false, false, false},
    {"length minimum", [](TestEngineConfig& c) { c.lengthFrames = kMin64; }, nullptr, Ending::Completed, S_OK, false, false, false},
    {"length maximum", [](TestEngineConfig& c) { c.lengthFrames = kMax64; }, nullptr, Ending::NoEnd, S_OK, false, true, false},
    {"start -1, union", [](TestEngineConfig& c) { c.startFrame = -1; }, Union, Ending::Completed, S_OK, false, false, false},
    // The range ends below 0, which this engine reads as "to the end"; the
    // stop at the source's end ends it.
    {"start minimum, union", [](TestEngineConfig& c) { c.startFrame = kMin64; }, Union, Ending::Completed, S_OK, false, false, false},
    {"start maximum, union", [](TestEngineConfig& c) { c.startFrame = kMax64; }, Union, Ending::Completed, S_OK, false, false, false},
        // Its end saturates at the start: an empty range.
    {"start and length maximum, union", [](TestEngineConfig& c) { c.startFrame = kMax64; c.lengthFrames = kMax64; }, Union, Ending::Completed, S_OK, false, false, false},
    {"read larger than asked", [](TestEngineConfig& c) { c.readHook = ReadsMore(1); }, nullptr, Ending::Aborted, kBadRead, false, false, false},
    {"amount negative", [](TestEngineConfig& c) { c.readHook = ReportsAmount(-1.0); }, nullptr, Ending::Aborted, kBadRead, false, false, false},
    {"amount NaN", [](TestEngineConfig& c) { c.readHook = ReportsAmount(std::nan("")); }, nullptr, Ending::Aborted, kBadRead, false, false, false},
    {"amount huge", [](TestEngineConfig& c) { c.readHook = ReportsAmount(1e300); }, nullptr, Ending::Aborted, kBadRead, false, false, false},
};
// clang-format on

class HostileValues : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_com.Result())); }

    CComApartmentScope m_com{COINIT_MULTITHREADED}; // first made, last gone
};

// The delivered bytes are the engine's data, in order, from wherever its
// range started: no frame lost or repeated, nothing from outside a buffer.
void ExpectContiguous(const std::vector<BYTE>& bytes) {
    if (bytes.size() < 8) {
        return;
    }
    const uint64_t offset = PatternOffsetAt(bytes.data(), bytes.size());
    ASSERT_NE(offset, UINT64_MAX);
    EXPECT_EQ(FirstPatternMismatch(bytes.data(), bytes.size(), offset), bytes.size());
}

TEST_F(HostileValues, UncompressedSources) {
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.what);
        if (c.bBig && kThreadSanitizer) {
            continue; // see kThreadSanitizer
        }
        // A case that must end is waited for until it does: filling buffers
        // of hundreds of megabytes takes seconds of its own on a loaded
        // machine. A hang is the watchdog's, which names the case.
        CWatchdog watchdog(std::string("hostile source: ") + c.what, 300);
        TestEngineConfig config;
        config.lengthFrames = 4800; // 0.1 s at 48 kHz, unless the case says otherwise
        c.engine(config);
        CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create(config));
        RigOptions options;
        options.configure = c.configure;
        options.dwEndTimeoutMs = c.bPlaysOn ? 200 : INFINITE;
        if (c.bPlaysOn) {
            // Data that never ends: it has played once a sample has come,
            // and then must not end within the short wait.
            options.whilePlaying = [](CTestSink* pSink, IMediaSeeking*) {
                pSink->WaitFor(SinkCall::Receive, 1, INFINITE);
            };
        }
        const RigOutcome out = PlayOnce(pEngine, options);
        const Ending ending = EndingOf(out);
        const bool bOutOfMemory =
            c.bBig && (ending == Ending::NoPause ||
                       (ending == Ending::Aborted && out.aborts == std::vector<HRESULT>{E_FAIL}));
        if (!bOutOfMemory) {
            EXPECT_EQ(EndingName(ending), std::string(EndingName(c.ending)));
            if (ending == Ending::Aborted) {
                EXPECT_EQ(out.aborts, std::vector<HRESULT>{c.hrAbort});
            }
        }
        if (ending == Ending::NoConnection) {
            EXPECT_TRUE(FAILED(out.hrConnect));
        }
        if (c.bPlaysOn) {
            EXPECT_GT(out.cSamples, 0u);
            EXPECT_EQ(out.hrStop, S_OK);
        } else if (ending == Ending::Completed || ending == Ending::Aborted) {
            EXPECT_EQ(out.cEndOfStream, 1u);
        }
        if (!c.bOwnFrames) {
            ExpectContiguous(out.bytes);
        }
        ExpectNothingLeft(out.left);
        pEngine.Reset();
    }
}

struct CodedCase {
    const char* what;
    std::function<void(TestEngineConfig&)> engine;
    Ending ending;
    HRESULT hr; // NoConnection: what Connect answers (S_OK: any failure); Aborted: the code
};

// A coded source of 8 kHz mono with two chunks of 512 bytes.
void Coded(TestEngineConfig& c, const char* ext) {
    c.passThrough = TRUE;
    c.extension = ext;
    c.channels = 1;
    c.sampleRate = 8000;
    c.lengthFrames = 8000 * 10;
    c.codedSampleSize = 512;
    c.codedChunks = {{std::vector<BYTE>(512, 0x31), 5120.0, TRUE},
                     {std::vector<BYTE>(512, 0x32), 5120.0, TRUE}};
}

// clang-format off
const CodedCase kCoded[] = {
    // Six characters and no terminator: the filter keeps five, a kind it
    // does not know, and passes the data through whole under an empty type.
    {"extension dssdss", [](TestEngineConfig& c) { Coded(c, "dssdss"); }, Ending::Completed, S_OK},
    {"extension wmawmawma", [](TestEngineConfig& c) { Coded(c, "wmawmawma"); }, Ending::Completed, S_OK},
    {"extension ds2 then junk", [](TestEngineConfig& c) { Coded(c, std::string("ds2\0\x7f\x7f", 6).c_str()); }, Ending::Completed, S_OK},
    {"format size without a block", [](TestEngineConfig& c) { Coded(c, "dss"); c.codedFormatSizeWithoutBlock = 1000; }, Ending::NoConnection, VFW_E_INVALIDMEDIATYPE},
    {"format block of 2 bytes", [](TestEngineConfig& c) { Coded(c, "dss"); c.codedFormatType = FORMAT_WaveFormatEx; c.codedFormat = {1, 2}; }, Ending::Completed, S_OK},
    {"sample size 0", [](TestEngineConfig& c) { Coded(c, "dss"); c.codedSampleSize = 0; }, Ending::Completed, S_OK},
    {"chunk larger than asked", [](TestEngineConfig& c) { Coded(c, "dss"); c.readHook = ReadsMore(7); }, Ending::Aborted, kBadRead},
    {"amount NaN", [](TestEngineConfig& c) { Coded(c, "dss"); c.readHook = ReportsAmount(std::nan("")); }, Ending::Aborted, kBadRead},
    {"amount negative", [](TestEngineConfig& c) { Coded(c, "wma"); c.readHook = ReportsAmount(-5.0); }, Ending::Aborted, kBadRead},
};
// clang-format on

TEST_F(HostileValues, CodedSources) {
    CWatchdog watchdog("hostile coded sources");
    for (const CodedCase& c : kCoded) {
        SCOPED_TRACE(c.what);
        TestEngineConfig config;
        c.engine(config);
        CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create(config));
        const RigOutcome out = PlayOnce(pEngine);
        const Ending ending = EndingOf(out);
        EXPECT_EQ(EndingName(ending), std::string(EndingName(c.ending)));
        if (ending == Ending::NoConnection && c.hr != S_OK) {
            // The pin's own answer when no type can be offered, or the code.
            EXPECT_TRUE(out.hrConnect == c.hr || out.hrConnect == VFW_E_NO_ACCEPTABLE_TYPES)
                << std::hex << out.hrConnect;
        }
        if (ending == Ending::Aborted) {
            EXPECT_EQ(out.aborts, std::vector<HRESULT>{c.hr});
        }
        if (ending == Ending::Completed) {
            std::vector<BYTE> expected(512, 0x31);
            expected.insert(expected.end(), 512, 0x32);
            EXPECT_EQ(out.bytes, expected);
            EXPECT_EQ(out.cEndOfStream, 1u);
        }
        ExpectNothingLeft(out.left);
        pEngine.Reset();
    }
}

} // namespace
