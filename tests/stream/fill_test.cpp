// Filling one sample, called directly on a set-up stream with a recording
// sample: the frames asked for, the cut at the stop, the end of data and its
// teardown, silence, stamps and marks, the DSS stop state and trimming, and
// what engine or sample failures and a hostile reader do.
#include "core/math/fill_math.h"
#include "stream/play_support.h"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

using namespace play_test;

constexpr size_t kEighth = 48000 / 8 * 4; // an eighth of a second, 16-bit stereo

class Fill : public PlayFixture {
protected:
    void StartPlay() { ASSERT_EQ(Probe::StartPlay(S()), S_OK); }

    // Makes a DSS pass-through source at 8000 Hz mono whose reads return
    // these chunks.
    CKvTracksStream* MakeDss(std::vector<CodedChunk> chunks, const char* ext = "dss") {
        return Make([&](TestEngineConfig& c) {
            c.passThrough = TRUE;
            c.extension = ext;
            c.bitsPerSample = 16;
            c.channels = 1;
            c.sampleRate = 8000;
            c.codedChunks = std::move(chunks);
        });
    }
};

TEST_F(Fill, PlaybackRateScalesTheFramesAskedFor) {
    const struct {
        float rate;
        const char* read;
        HRESULT hr;
    } cases[] = {
        {1.0f, "Read(24000)", S_OK},
        {2.0f, "Read(24000)", S_OK},
        {-3.0f, "Read(24000)", S_OK},
        {0.5f, "Read(12000)", S_OK},
        {-0.25f, "Read(6000)", S_OK},
        {0.0f, "Read(0)", S_FALSE}, // nothing asked for: end of data at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        Make();
        Control()->SetPlaybackRate(c.rate);
        StartPlay();
        m_pEngine->ClearCalls();
        CFakeSample sample(kEighth);
        EXPECT_EQ(Probe::Fill(S(), &sample), c.hr);
        EXPECT_EQ(m_pEngine->CountCalls(c.read), 1u);
        if (c.hr == S_OK) {
            const size_t expected = std::strtoul(c.read + 5, nullptr, 10);
            EXPECT_EQ(size_t(sample.m_lActual), expected);
            EXPECT_EQ(FirstPatternMismatch(sample.m_bytes.data(), expected, 0), expected);
        }
        Finish();
    }
}

// The read that reaches the stop asks only for the bytes up to it. A full
// answer makes the next fill ask for nothing and end the stream; a short one
// leaves the rest to be asked for by the next fill.
TEST_F(Fill, StopPositionCutsTheReadInWholeFrames) {
    for (DWORD maxRead : {0u, 10000u}) {
        SCOPED_TRACE(maxRead);
        Make([&](TestEngineConfig& c) { c.maxBytesPerRead = maxRead; });
        // A tenth of a second and a half frame: 4800 whole frames.
        Probe::Stop(S()) = kUnitsPerSecond / 10 + 104;
        StartPlay();
        m_pEngine->ClearCalls();
        CFakeSample first(kEighth);
        ASSERT_EQ(Probe::Fill(S(), &first), S_OK);
        EXPECT_EQ(m_pEngine->CountCalls("Read(19200)"), 1u);
        EXPECT_EQ(Probe::LastBuffer(S()), maxRead == 0 ? TRUE : FALSE);

        std::vector<BYTE> all = first.Data();
        HRESULT hr = S_OK;
        while (hr == S_OK) {
            CFakeSample next(kEighth);
            hr = Probe::Fill(S(), &next);
            const std::vector<BYTE> data = next.Data();
            if (hr == S_OK) {
                all.insert(all.end(), data.begin(), data.end());
            }
        }
        EXPECT_EQ(hr, S_FALSE);
        ASSERT_EQ(all.size(), 19200u) << "every frame up to the stop, once";
        EXPECT_EQ(FirstPatternMismatch(all.data(), all.size(), 0), all.size());
        EXPECT_EQ(m_pEngine->Calls().back(), "ReaderDestroyed()");
        EXPECT_EQ(m_pEngine->CountCalls("Read(0)"), 1u) << "the last fill asks for nothing";
        Finish();
    }
}

// The cut at the stop counts whole frames from the run's first frame to the
// stop frame, trunc(stop x rate / 10^7), the truncation the start frame
// uses: whatever the start's alignment, whatever the duration measured at
// connection (the source may grow), and with PlayFromPosition 0 on the
// range the run plays, from its beginning (so the stop every setup leaves
// never cuts it). Samples of an eighth of a second are filled until end of
// data; every frame from the first one on must arrive, once.
TEST_F(Fill, StopCutsAtTheStopFrame) {
    const LONGLONG s = kUnitsPerSecond;
    const struct {
        const char* what;
        int rate;
        int bits;
        LONGLONG lengthFrames;
        LONGLONG grownFrames; // the source's length once connected (0: as set up)
        LONG fromPosition;
        LONG selection; // PlaySelection, with the engine's selection below
        LONGLONG selStart, selEnd;
        REFERENCE_TIME start;
        REFERENCE_TIME stop; // 0: the one the setup left
        LONGLONG firstFrame;
        LONGLONG frames;
    } cases[] = {
        {"aligned start and stop", 48000, 16, 48000, 0, 1, 0, 0, 0, s / 4, 3 * s / 4, 12000, 24000},
        {"start a unit past a frame, 44.1 kHz", 44100, 16, 44100 * 3, 0, 1, 0, 0, 0, s / 2 + 1,
         5 * s / 2, 22050, 88200},
        {"start a unit past a frame, 48 kHz float", 48000, 32, 48000 * 3, 0, 1, 0, 0, 0, s / 2 + 1,
         5 * s / 2, 24000, 96000},
        {"stop above the duration measured at connection", 48000, 16, 48000, 96000, 1, 0, 0, 0, 0,
         3 * s / 2, 0, 72000},
        {"PlayFromPosition 0, seek start, default stop", 48000, 16, 48000, 0, 0, 0, 0, 0, s / 2, 0,
         0, 48000},
        {"PlayFromPosition 0, seek start, explicit stop", 48000, 16, 48000, 0, 0, 0, 0, 0, s / 2,
         s / 4, 0, 12000},
        {"PlayFromPosition 0, selection, seek start", 48000, 16, 48000, 0, 0, 1, 12000, 36000,
         3 * s / 4, 0, 12000, 24000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make([&](TestEngineConfig& cfg) {
            cfg.sampleRate = c.rate;
            cfg.bitsPerSample = c.bits;
            cfg.lengthFrames = c.lengthFrames;
            cfg.offerSelection = c.selection != 0;
            cfg.selectionStart = c.selStart;
            cfg.selectionEnd = c.selEnd;
        });
        if (c.grownFrames != 0) {
            m_pEngine->Configure([&](TestEngineConfig& cfg) { cfg.lengthFrames = c.grownFrames; });
        }
        Control()->SetPlayFromPosition(c.fromPosition);
        Control()->SetPlaySelection(c.selection);
        Probe::Start(S()) = c.start;
        if (c.stop != 0) {
            Probe::Stop(S()) = c.stop;
        }
        StartPlay();
        const size_t frameBytes = size_t(c.bits / 8) * 2;
        std::vector<BYTE> all;
        HRESULT hr = S_OK;
        for (int i = 0; hr == S_OK && i < 1000; ++i) {
            CFakeSample sample(size_t(c.rate / 8) * frameBytes);
            hr = Probe::Fill(S(), &sample);
            const std::vector<BYTE> data = sample.Data();
            if (hr == S_OK) {
                all.insert(all.end(), data.begin(), data.end());
            }
        }
        EXPECT_EQ(hr, S_FALSE);
        EXPECT_EQ(all.size() / frameBytes, size_t(c.frames));
        const size_t first = size_t(c.firstFrame) * frameBytes;
        EXPECT_EQ(FirstPatternMismatch(all.data(), all.size(), first), all.size());
        Finish();
    }
}

// Positions at the edge of the 64-bit range: the position and the stream
// time are held at the limit instead of wrapping.
TEST_F(Fill, PositionNearTheLimitSaturates) {
    for (LONG fromPosition : {0, 1}) {
        SCOPED_TRACE(fromPosition);
        Make();
        Control()->SetPlayFromPosition(fromPosition);
        Probe::Start(S()) = std::numeric_limits<LONGLONG>::max() - 10;
        Probe::Stop(S()) = 0; // no stop bound: the sample is read
        StartPlay();
        CFakeSample sample(kEighth);
        const HRESULT hr = Probe::Fill(S(), &sample);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << std::hex << hr;
        LONGLONG current = 0;
        EXPECT_EQ(MediaSeeking()->GetCurrentPosition(&current), S_OK);
        EXPECT_GE(current, std::numeric_limits<LONGLONG>::max() - 10);
        Finish();
    }
}

TEST_F(Fill, PositionPastTheStopAsksForNothing) {
    Make();
    Probe::Start(S()) = kUnitsPerSecond / 2;
    Probe::Stop(S()) = kUnitsPerSecond / 4;
    StartPlay();
    m_pEngine->ClearCalls();
    CFakeSample sample(kEighth);
    EXPECT_EQ(Probe::Fill(S(), &sample), S_FALSE);
    EXPECT_EQ(m_pEngine->Calls().front(), "Read(0)");
}

// End of data: fewer bytes than a frame, or none. The sample keeps its
// length, every reader is stopped and released, the source and the work
// buffer stay, and the next start of play makes a new reader.
TEST_F(Fill, EndOfDataTearsDownTheReaders) {
    for (DWORD cbRead : {0u, 3u}) {
        SCOPED_TRACE(cbRead);
        Make([&](TestEngineConfig& c) {
            c.readHook = [cbRead](DWORD, DWORD* pcbRead, double* pAmount) {
                *pcbRead = cbRead;
                *pAmount = cbRead;
            };
        });
        StartPlay();
        m_pEngine->ClearCalls();
        CFakeSample sample(kEighth);
        sample.m_lActual = 1234;
        EXPECT_EQ(Probe::Fill(S(), &sample), S_FALSE);
        EXPECT_EQ(sample.m_lActual, 1234);
        EXPECT_FALSE(sample.m_bTimeSet);
        EXPECT_EQ(m_pEngine->Calls(),
                  (std::vector<std::string>{"Read(24000)", "Stop()", "ReaderDestroyed()"}));
        TrackEntry& entry = Probe::Tracks(S())[0];
        EXPECT_EQ(entry.m_pReader, nullptr);
        EXPECT_FALSE(entry.m_bStarted);
        EXPECT_NE(entry.m_pSource, nullptr);
        EXPECT_NE(entry.m_pBuffer, nullptr);
        EXPECT_EQ(Probe::Position(S()), 0) << "nothing delivered, nothing advanced";

        // The next fill has no reader to call: it neither calls one nor
        // writes to the sample.
        CFakeSample after(kEighth);
        EXPECT_EQ(Probe::Fill(S(), &after), E_UNEXPECTED);
        EXPECT_EQ(after.m_bytes, std::vector<BYTE>(kEighth, 0xEE));

        m_pEngine->ClearCalls();
        StartPlay();
        EXPECT_EQ(m_pEngine->CountCalls("CreateReader(2)"), 1u);
        Finish();
    }
}

TEST_F(Fill, SilenceBeyondAShortRead) {
    const struct {
        int bits;
        int channels;
        BYTE silence;
    } cases[] = {{8, 1, 0x80}, {8, 2, 0x80}, {16, 2, 0x00}, {24, 2, 0x00}, {32, 1, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        Make([&](TestEngineConfig& cfg) {
            cfg.bitsPerSample = c.bits;
            cfg.channels = c.channels;
            cfg.lengthFrames = 960; // 0.02 s: the stop at the duration is a whole frame
        });
        StartPlay();
        const size_t frameBytes = size_t(c.channels) * size_t(c.bits / 8);
        CFakeSample sample(4000 * frameBytes);
        ASSERT_EQ(Probe::Fill(S(), &sample), S_OK);
        const size_t len = 960 * frameBytes;
        EXPECT_EQ(size_t(sample.m_lActual), len) << "the length is what was read";
        EXPECT_EQ(FirstPatternMismatch(sample.m_bytes.data(), len, 0), len);
        for (size_t i = len; i < sample.m_bytes.size(); ++i) {
            ASSERT_EQ(sample.m_bytes[i], c.silence) << "byte " << i;
        }
        EXPECT_EQ(Probe::SampleDuration(S()), kUnitsPerSecond / 50);
        Finish();
    }
}

// Beside the cases above, where the reader writes into the sample itself: an
// entry not laid out as the output (a stereo track under a one-channel
// output, the widest-track rule over tracks that are all silent) reads into
// its work buffer, and the sample gets the bytes read, then silence.
TEST_F(Fill, AnEntryLaidOutOtherwiseReadsThroughItsWorkBuffer) {
    Make([](TestEngineConfig& c) {
        c.audible = FALSE;
        c.lengthFrames = 960;
    });
    Control()->SetPlayFromPosition(0);
    Control()->SetPlaySelection(1);
    Control()->SetWidestTrackChannels(1);
    CMediaType mt;
    ASSERT_EQ(Probe::MediaType(S(), &mt), S_OK);
    ASSERT_EQ(+Probe::Out(S()).nBlockAlign, 2);
    Control()->SetPlayFromPosition(1); // the format stays until the next setup
    StartPlay();
    CFakeSample sample(4000);
    ASSERT_EQ(Probe::Fill(S(), &sample), S_OK);
    const size_t len = 960 * 4;
    EXPECT_EQ(size_t(sample.m_lActual), len);
    EXPECT_EQ(FirstPatternMismatch(sample.m_bytes.data(), len, 0), len);
    for (size_t i = len; i < sample.m_bytes.size(); ++i) {
        ASSERT_EQ(sample.m_bytes[i], 0x00) << "byte " << i;
    }
    Finish();
}

// 16-bit stereo at 22050: an eighth of a second is 11025 bytes, which holds
// 2756 whole frames; at seeking rate 2.0 each stamp is half the stream time.
TEST_F(Fill, TimeStampsAtSeekingRateTwo) {
    Make([](TestEngineConfig& c) { c.sampleRate = 22050; });
    Probe::RateSeeking(S()) = 2.0;
    StartPlay();
    const REFERENCE_TIME d = 4 * kUnitsPerSecond * 2756 / (4 * 22050);
    ASSERT_EQ(d, 1249886);
    CFakeSample first(11025);
    CFakeSample second(11025);
    ASSERT_EQ(Probe::Fill(S(), &first), S_OK);
    ASSERT_EQ(Probe::Fill(S(), &second), S_OK);
    EXPECT_EQ(first.m_lActual, 2756 * 4);
    EXPECT_EQ(first.m_tStart, 0);
    EXPECT_EQ(first.m_tStop, d / 2);
    EXPECT_EQ(second.m_tStart, d / 2);
    EXPECT_EQ(second.m_tStop, d / 2 + d / 2);
    EXPECT_EQ(Probe::StreamTime(S()), 2 * d) << "the stream time is not scaled";
    EXPECT_EQ(Probe::Position(S()), 2 * d);
}

TEST_F(Fill, HeldPositionDoesNotAdvance) {
    Make();
    StartPlay();
    Probe::HoldPosition(S()) = TRUE;
    CFakeSample first(kEighth);
    CFakeSample second(kEighth);
    ASSERT_EQ(Probe::Fill(S(), &first), S_OK);
    ASSERT_EQ(Probe::Fill(S(), &second), S_OK);
    EXPECT_EQ(second.m_tStart, 0);
    EXPECT_EQ(Probe::Position(S()), 0);
    EXPECT_EQ(second.m_nDiscontinuity, 1) << "stream time 0 marks every sample";
}

// Sync points and discontinuities over three fills: uncompressed and WMA
// samples are all sync points; DSS samples only the first of a run and a
// discontinuous one. Only the first sample of a run, or a discontinuous one,
// is a discontinuity.
TEST_F(Fill, SyncPointAndDiscontinuityMarks) {
    const std::vector<BYTE> block(512, 0x11);
    const std::vector<CodedChunk> chunks = {
        {block, 5120.0, TRUE}, {block, 5120.0, TRUE}, {block, 5120.0, FALSE}};
    const struct {
        const char* what;
        const char* ext; // null: PCM
        int sync[3];
        int discontinuity[3]; // -1: never marked
    } cases[] = {
        {"PCM", nullptr, {1, 1, 1}, {1, -1, -1}},
        {"WMA", "wma", {1, 1, 1}, {1, -1, 1}},
        {"DSS", "dss", {1, 0, 1}, {1, -1, 1}},
        {"DS2 in capitals", "DS2", {1, 0, 1}, {1, -1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ext == nullptr) {
            Make();
        } else {
            MakeDss(chunks, c.ext);
        }
        StartPlay();
        for (int i = 0; i < 3; ++i) {
            CFakeSample sample(1024);
            ASSERT_EQ(Probe::Fill(S(), &sample), S_OK) << i;
            EXPECT_EQ(sample.m_nSyncPoint, c.sync[i]) << i;
            EXPECT_EQ(sample.m_nDiscontinuity, c.discontinuity[i]) << i;
        }
        EXPECT_FALSE(Probe::Discontinuity(S()));
        Finish();
    }
}

// A DSS run from past the beginning starts with a discontinuity.
TEST_F(Fill, DssRunFromAPositionIsADiscontinuity) {
    MakeDss({{std::vector<BYTE>(512, 1), 5120.0, TRUE}});
    Probe::Discontinuity(S()) = FALSE;
    Probe::Start(S()) = kUnitsPerSecond;
    StartPlay();
    EXPECT_TRUE(Probe::Discontinuity(S()));
}

// The host's stop request idles DSS pass-through: no read, no data, and the
// answers are counted. Other sources ignore it.
TEST_F(Fill, StopRequestIdlesDssOnly) {
    const std::vector<CodedChunk> chunks = {{std::vector<BYTE>(512, 1), 5120.0, TRUE}};
    for (const char* ext : {"dss", "ds2", "wma", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(ext ? ext : "PCM");
        if (ext == nullptr) {
            Make();
        } else {
            MakeDss(chunks, ext);
        }
        StartPlay();
        Control()->RequestStop();
        m_pEngine->ClearCalls();
        const bool dss = ext != nullptr && ext[0] == 'd';
        for (int i = 1; i <= 3; ++i) {
            CFakeSample sample(1024);
            sample.m_lActual = 77;
            const HRESULT hr = Probe::Fill(S(), &sample);
            if (dss) {
                EXPECT_EQ(hr, S_FALSE);
                EXPECT_EQ(sample.m_lActual, 0);
                EXPECT_EQ(sample.m_bytes, std::vector<BYTE>(1024, 0xEE));
                EXPECT_EQ(Probe::StoppedFills(S()), i);
            } else {
                EXPECT_EQ(hr, S_OK);
                EXPECT_EQ(Probe::StoppedFills(S()), 0);
                break;
            }
        }
        if (dss) {
            EXPECT_TRUE(m_pEngine->Calls().empty()) << "the idle answer reads nothing";
            ASSERT_NE(Probe::Tracks(S())[0].m_pReader, nullptr) << "and tears nothing down";
            StartPlay();
            EXPECT_FALSE(Probe::StopRequested(S()));
            EXPECT_EQ(Probe::StoppedFills(S()), 0);
        }
        Finish();
    }
}

// The DSS block that crosses the stop loses the frames beyond it, and the
// sample lasts as long as the samples the trimmed block still yields.
TEST_F(Fill, DssBlockTrimmedAtTheStop) {
    const std::vector<BYTE> block = DssBlock(10);
    MakeDss({{block, 10 * 256 * 2, TRUE}, {block, 10 * 256 * 2, TRUE}});
    // A quarter of a second: 2000 samples, 4000 bytes of the PCM view. The
    // block stands for 2560 samples; the 560 beyond round to 2 frames.
    Probe::Stop(S()) = kUnitsPerSecond / 4;
    StartPlay();
    m_pEngine->ClearCalls();
    CFakeSample sample(16000);
    ASSERT_EQ(Probe::Fill(S(), &sample), S_OK);
    EXPECT_EQ(m_pEngine->Calls().front(), "Read(4000)");
    ASSERT_EQ(sample.m_lActual, 512);
    std::vector<BYTE> expected = block;
    expected[2] = 8;
    EXPECT_EQ(sample.Data(), expected);
    EXPECT_EQ(Probe::SampleDuration(S()), 8 * 256 * kUnitsPerSecond / 8000);
    EXPECT_EQ(sample.m_tStop, 8 * 256 * kUnitsPerSecond / 8000);

    CFakeSample next(16000);
    EXPECT_EQ(Probe::Fill(S(), &next), S_FALSE) << "the stop was reached";
}

// Without a stop bound, or with one far beyond 32 bits of bytes (the
// construction value), no block is trimmed.
TEST_F(Fill, DssNotTrimmedWithoutANearStop) {
    const std::vector<BYTE> block = DssBlock(10);
    for (REFERENCE_TIME stop : {REFERENCE_TIME(0), REFERENCE_TIME(0x3FFFFFFFFFFFFFFFLL)}) {
        SCOPED_TRACE(stop);
        MakeDss({{block, 10 * 256 * 2, TRUE}});
        Probe::Stop(S()) = stop;
        StartPlay();
        m_pEngine->ClearCalls();
        CFakeSample sample(16000);
        ASSERT_EQ(Probe::Fill(S(), &sample), S_OK);
        EXPECT_EQ(m_pEngine->Calls().front(), "Read(16000)");
        EXPECT_EQ(sample.Data(), block);
        EXPECT_EQ(Probe::SampleDuration(S()), 10 * 256 * kUnitsPerSecond / 8000);
        Finish();
    }
}

// A DSS read with data but less than a frame of the PCM view still goes out;
// without a whole frame it counts no time.
TEST_F(Fill, DssDataWithoutAWholeFrameIsDelivered) {
    MakeDss({{std::vector<BYTE>(6, 3), 1.0, TRUE}});
    StartPlay();
    CFakeSample sample(1024);
    ASSERT_EQ(Probe::Fill(S(), &sample), S_OK);
    EXPECT_EQ(sample.m_lActual, 6);
    EXPECT_EQ(sample.m_tStart, 0);
    EXPECT_EQ(sample.m_tStop, 0);
}

// A failing engine or sample ends the fill with its code: no teardown, no
// advance of the times.
TEST_F(Fill, FailuresEndTheFillWithTheirCode) {
    const HRESULT kCode = static_cast<HRESULT>(0x80041234);
    const struct {
        const char* what;
        const char* engineMethod; // fails in the engine
        FailKind kind;
        const char* sampleMethod; // fails on the sample
        HRESULT expected;
        HRESULT thrown = static_cast<HRESULT>(0x80041234); // the code the engine fails with
    } cases[] = {
        {"Read fails", "Read", FailKind::Hresult, "", kCode},
        {"Read throws the engine's exception", "Read", FailKind::KorvException, "", kCode},
        {"Read throws something else", "Read", FailKind::OtherException, "", E_FAIL},
        // A thrown success code is the engine outside its contract: the
        // sample was neither filled nor stamped.
        {"Read throws S_OK", "Read", FailKind::KorvException, "", E_UNEXPECTED, S_OK},
        {"Read throws another success code", "Read", FailKind::KorvException, "", E_UNEXPECTED,
         static_cast<HRESULT>(2)},
        {"SetActualDataLength fails", "", FailKind::Hresult, "SetActualDataLength", kCode},
        {"SetTime fails", "", FailKind::Hresult, "SetTime", kCode},
        {"SetSyncPoint fails", "", FailKind::Hresult, "SetSyncPoint", kCode},
        {"SetDiscontinuity fails", "", FailKind::Hresult, "SetDiscontinuity", kCode},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        StartPlay();
        if (c.engineMethod[0] != '\0') {
            m_pEngine->FailOn(c.engineMethod, c.thrown, 1, c.kind);
        }
        CFakeSample sample(kEighth);
        sample.m_failOn = c.sampleMethod;
        sample.m_hrFail = kCode;
        EXPECT_EQ(Probe::Fill(S(), &sample), c.expected);
        EXPECT_NE(Probe::Tracks(S())[0].m_pReader, nullptr);
        EXPECT_EQ(Probe::StreamTime(S()), 0);
        EXPECT_EQ(Probe::Position(S()), 0);
        Finish();
    }
}

TEST_F(Fill, ThrowingIsContinuousIsCaught) {
    MakeDss({{std::vector<BYTE>(512, 1), 5120.0, TRUE}});
    StartPlay();
    m_pEngine->FailOn("IsContinuous", static_cast<HRESULT>(0x80045678), 1, FailKind::KorvException);
    CFakeSample sample(1024);
    EXPECT_EQ(Probe::Fill(S(), &sample), static_cast<HRESULT>(0x80045678));
}

// A reader answering outside its contract is an engine failure: nothing is
// copied past a buffer (the sanitizers watch), nothing is delivered.
TEST_F(Fill, HostileReaderIsAnEngineFailure) {
    const struct {
        const char* what;
        bool passThrough;
        std::function<void(DWORD, DWORD*, double*)> hook;
    } cases[] = {
        {"more bytes than asked", false, [](DWORD cb, DWORD* p, double*) { *p = cb + 4; }},
        {"far more bytes than asked", true, [](DWORD, DWORD* p, double*) { *p = 0xFFFFFFF0u; }},
        {"negative amount", false, [](DWORD, DWORD*, double* a) { *a = -1.0; }},
        {"NaN amount", true, [](DWORD, DWORD*, double* a) { *a = std::nan(""); }},
        {"infinite amount", true,
         [](DWORD, DWORD*, double* a) { *a = std::numeric_limits<double>::infinity(); }},
        {"amount past 32 bits", true, [](DWORD, DWORD*, double* a) { *a = 1e300; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto hook = c.hook;
        if (c.passThrough) {
            MakeDss({{DssBlock(10), 5120.0, TRUE}});
            Probe::Stop(S()) = kUnitsPerSecond / 100; // a near stop: the trim would run
        } else {
            Make();
        }
        m_pEngine->Configure([&](TestEngineConfig& cfg) { cfg.readHook = hook; });
        StartPlay();
        CFakeSample sample(c.passThrough ? 1024 : kEighth);
        EXPECT_EQ(Probe::Fill(S(), &sample), FillMath::kBadReadResult);
        EXPECT_FALSE(sample.m_bTimeSet);
        EXPECT_EQ(Probe::Position(S()), 0);
        Finish();
    }
}

// The test engine holds its readers to the Read contract: a reader that
// writes past its request (here one byte, into the guard after it) fails,
// whether the fill reads into the sample or into a work buffer.
TEST_F(Fill, ReaderWritingPastItsRequestFails) {
    for (LONG widest : {0, 1}) {
        SCOPED_TRACE(widest ? "through the work buffer" : "straight into the sample");
        Make([](TestEngineConfig& c) {
            c.overrunBytes = 1;
            c.audible = FALSE; // with the widest-track rule: one output channel
        });
        Control()->SetPlayFromPosition(0);
        Control()->SetPlaySelection(widest);
        Control()->SetWidestTrackChannels(widest);
        CMediaType mt;
        ASSERT_EQ(Probe::MediaType(S(), &mt), S_OK);
        Control()->SetPlayFromPosition(1);
        StartPlay();
        CFakeSample sample(kEighth);
        EXPECT_EQ(Probe::Fill(S(), &sample), kReadOverrun);
        EXPECT_EQ(m_pEngine->CountCalls("ReadOverrun"), 1u);
        Finish();
    }
}

// A failed start of play leaves the entry without a reader: the fill calls
// no reader, writes nothing and reports the start's failure.
TEST_F(Fill, FailedStartOfPlayIsReportedByTheFill) {
    const HRESULT kCode = static_cast<HRESULT>(0x80049999);
    Make();
    m_pEngine->FailOn("CreateReader", kCode);
    EXPECT_EQ(Probe::StartPlay(S()), kCode);
    m_pEngine->ClearCalls();
    CFakeSample sample(kEighth);
    EXPECT_EQ(Probe::Fill(S(), &sample), kCode);
    EXPECT_TRUE(m_pEngine->Calls().empty());
    EXPECT_EQ(sample.m_bytes, std::vector<BYTE>(kEighth, 0xEE));
    EXPECT_EQ(sample.m_lActual, -1);
}

// A start of play that fails once the entry has its reader and work buffer
// (the range, the option or the start refused) leaves the entry unequipped:
// the fill reads nothing and reports the engine's code.
TEST_F(Fill, StartFailingAfterTheReaderExistsIsReportedByTheFill) {
    const HRESULT kCode = static_cast<HRESULT>(0x80049998);
    for (const char* method : {"SetRange", "SetReaderOption", "Start"}) {
        SCOPED_TRACE(method);
        Make();
        Probe::Start(S()) = kUnitsPerSecond / 2;
        m_pEngine->FailOn(method, kCode);
        EXPECT_EQ(Probe::StartPlay(S()), kCode);
        ASSERT_NE(Probe::Tracks(S())[0].m_pReader, nullptr);
        m_pEngine->ClearCalls();
        CFakeSample sample(kEighth);
        EXPECT_EQ(Probe::Fill(S(), &sample), kCode);
        EXPECT_EQ(m_pEngine->CountCalls("Read("), 0u);
        EXPECT_EQ(sample.m_lActual, -1);
        Finish();
    }
}

// A sample longer than the work buffer (a buffer duration above a second,
// here without an allocator to size the buffer by): the request, silence
// included, stays within the work buffer, and what it read is delivered.
TEST_F(Fill, RequestStaysWithinTheWorkBuffer) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        Make([&](TestEngineConfig& c) {
            c.bitsPerSample = bits;
            c.lengthFrames = 48000 * 3;
        });
        StartPlay();
        const DWORD cbSecond = 48000 * 2 * DWORD(bits / 8);
        ASSERT_EQ(Probe::Tracks(S())[0].m_cbBuffer, cbSecond);
        m_pEngine->ClearCalls();
        CFakeSample sample(2 * cbSecond);
        ASSERT_EQ(Probe::Fill(S(), &sample), S_OK);
        EXPECT_EQ(m_pEngine->Calls().front(), "Read(" + std::to_string(cbSecond) + ")");
        EXPECT_EQ(DWORD(sample.m_lActual), cbSecond);
        EXPECT_EQ(Probe::SampleDuration(S()), kUnitsPerSecond);
        CFakeSample next(2 * cbSecond);
        ASSERT_EQ(Probe::Fill(S(), &next), S_OK);
        EXPECT_EQ(PatternOffsetAt(next.m_bytes.data(), next.m_bytes.size()), cbSecond);
        Finish();
    }
}

} // namespace
