/*
 * Checks PCM readers against the engine's own mixer: each test builds the same short session,
 * reads it through the COM reader and mostly compares the bytes with what a mix snapshot renders
 * for the same frames. A reader is created, may be given a range, is started and then read until a
 * read returns no bytes. Engine and reader hold counted references, so the tests also cover which
 * of them may go first. The last test runs host changes and readers on separate threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "tools/refengine/com/engine_fixture.h"

using namespace KvRef;
using KvRefTest::Owned;
using KvRefTest::Wav;

namespace {

// A 16-bit stereo ramp of 40 frames placed at frame 3: the timeline has 43
// frames, 4 bytes each.
CKvRefEngine* RampSession() {
    CKvRefEngine* e = CKvRefEngine::Create();
    PcmFormat f = IntFormat(8000, 16, 2);
    e->AddTrackImage("ramp.wav", Wav(f, KvRefTest::Ramp(f, 40)), 3);
    return e;
}

// Renders from the mix as it stands at the call, so a test that changes the session later has to
// call this first. The 4 is the frame size of RampSession's 16-bit stereo; zero frames give an
// empty vector.
std::vector<uint8_t> Expected(CKvRefEngine* e, int64_t first, int64_t frames) {
    auto mix = e->MixSnapshot();
    std::vector<uint8_t> out(static_cast<size_t>(frames) * 4);
    if (frames > 0) {
        mix->Render(first, static_cast<uint32_t>(frames), out.data());
    }
    return out;
}

// The caller owns the returned reference. An end of -1 means the end of the timeline.
IKvAudioReader* StartedReader(CKvRefEngine* e, LONGLONG start, LONGLONG end) {
    IKvAudioReader* r = nullptr;
    EXPECT_EQ(e->CreateReader(&r, KV_READER_MODE_PCM), S_OK);
    EXPECT_EQ(r->SetRange(&start, &end), S_OK);
    EXPECT_EQ(r->SetReaderOption(7), S_OK);
    EXPECT_EQ(r->Start(), S_OK);
    return r;
}

TEST(PcmReader, DeliversExactlyTheBytesOfTheRange) {
    Owned<CKvRefEngine> e(RampSession());
    // Ranges are clipped to the 43 frames: an end of 100 stops at 43, a start of -5 moves to 0 and
    // leaves 4 frames. A start past the end, an empty range and a reversed one deliver nothing,
    // without an error.
    const struct {
        LONGLONG start, end;
        int64_t first, frames;
    } cases[] = {
        {0, -1, 0, 43}, {5, 20, 5, 15}, {40, -1, 40, 3}, {0, 100, 0, 43},
        {50, -1, 0, 0}, {10, 10, 0, 0}, {20, 10, 0, 0},  {-5, 4, 0, 4},
    };
    // Read sizes: under two frames (one frame a read), odd, and large.
    const DWORD chunks[] = {7, 4099, 1 << 16};
    for (const auto& c : cases) {
        for (DWORD chunk : chunks) {
            SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " by " << chunk);
            Owned<IKvAudioReader> r(StartedReader(e.get(), c.start, c.end));
            double amount = 0;
            std::vector<uint8_t> got = KvRefTest::ReadAll(r.get(), chunk, &amount);
            EXPECT_EQ(got, Expected(e.get(), c.first, c.frames));
            EXPECT_EQ(amount, static_cast<double>(got.size()));
        }
    }
}

TEST(PcmReader, ARequestUnderOneFrameReadsNothing) {
    Owned<CKvRefEngine> e(RampSession());
    Owned<IKvAudioReader> r(StartedReader(e.get(), 0, -1));
    uint8_t buf[4];
    DWORD got = 99;
    double amount = 5;
    // Three bytes hold no whole 4-byte frame. The outputs were set to 99 and 5 beforehand, so the
    // zeros must come from the call.
    EXPECT_EQ(r->Read(buf, 3, &got, &amount), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(amount, 0.0);
    // A null buffer is accepted only because nothing is asked for; with 4 bytes it is E_POINTER
    // below.
    EXPECT_EQ(r->Read(nullptr, 0, &got, &amount), S_OK);
    EXPECT_EQ(r->Read(buf, 4, nullptr, &amount), E_POINTER);
    EXPECT_EQ(r->Read(nullptr, 4, &got, &amount), E_POINTER);
}

TEST(PcmReader, StartStopAndRestartInAnyOrder) {
    Owned<CKvRefEngine> e(RampSession());
    IKvAudioReader* raw = nullptr;
    ASSERT_EQ(e->CreateReader(&raw, KV_READER_MODE_PCM), S_OK);
    Owned<IKvAudioReader> r(raw);
    uint8_t buf[64];
    DWORD got = 0;
    double amount = 0;
    EXPECT_EQ(r->Read(buf, 64, &got, &amount), E_UNEXPECTED); // before any Start
    EXPECT_EQ(r->Stop(), S_OK);                               // Stop before Start
    EXPECT_EQ(r->Read(buf, 64, &got, &amount), S_OK);
    EXPECT_EQ(got, 0u);

    EXPECT_EQ(r->Start(), S_OK); // without a range: the whole timeline
    EXPECT_EQ(KvRefTest::ReadAll(r.get(), 64), Expected(e.get(), 0, 43));
    EXPECT_EQ(r->Start(), S_OK); // again from the start
    EXPECT_EQ(r->Read(buf, 8, &got, &amount), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), Expected(e.get(), 0, 2));
    LONGLONG s = 30, end = 32;
    // The new range applies at once, without another Start: the next read begins at frame 30.
    EXPECT_EQ(r->SetRange(&s, &end), S_OK); // a new range while started
    EXPECT_EQ(KvRefTest::ReadAll(r.get(), 64), Expected(e.get(), 30, 2));
    EXPECT_EQ(r->Stop(), S_OK);
    EXPECT_EQ(r->Stop(), S_OK);
    EXPECT_EQ(r->SetRange(nullptr, &end), E_POINTER);
}

TEST(PcmReader, OutlivesTheEngineAndIsTheLastToGo) {
    CKvRefEngine* e = RampSession();
    // Taken while the test still owns the engine; after the Release below only the reader keeps it
    // alive.
    std::vector<uint8_t> expected = Expected(e, 0, 43);
    IKvAudioReader* r = StartedReader(e, 0, -1);
    EXPECT_GT(e->Release(), 0u); // the reader still holds the engine
    EXPECT_EQ(KvRefTest::ReadAll(r, 100), expected);
    EXPECT_EQ(r->Release(), 0u);
}

TEST(PcmReader, HostChangesAreHeardFromTheNextStart) {
    Owned<CKvRefEngine> e(RampSession());
    Owned<IKvAudioReader> r(StartedReader(e.get(), 0, -1));
    std::vector<uint8_t> before = Expected(e.get(), 0, 43);
    // The running reader keeps the mix it was started with. The next Start hears the mute, which
    // silences the track but leaves the timeline at 43 frames.
    e->SetTrackMuted(0, true);
    EXPECT_EQ(KvRefTest::ReadAll(r.get(), 64), before);
    EXPECT_EQ(r->Start(), S_OK);
    EXPECT_EQ(KvRefTest::ReadAll(r.get(), 64), std::vector<uint8_t>(43 * 4, 0));
}

TEST(PcmReader, ReadersAndHostChangesMayRunAtOnce) {
    Owned<CKvRefEngine> e(RampSession());
    std::atomic<bool> done{false};
    auto host = std::async(std::launch::async, [&] {
        for (int i = 0; !done; ++i) {
            e->SetTrackMuted(0, i % 2 == 0);
            e->SetTrackStart(0, i % 5);
        }
    });
    auto streaming = std::async(std::launch::async, [&] {
        for (int run = 0; run < 200; ++run) {
            Owned<IKvAudioReader> r(StartedReader(e.get(), 0, -1));
            // Twelve bytes are three frames, so a run needs many reads and host changes can fall
            // between them.
            std::vector<uint8_t> got = KvRefTest::ReadAll(r.get(), 12);
            // Each run sees one consistent session: the track starts at 0
            // to 4, so the timeline has 40 to 44 frames.
            EXPECT_GE(got.size(), 40u * 4);
            EXPECT_LE(got.size(), 44u * 4);
        }
    });
    // Watchdog: a hang fails the test instead of stalling it.
    bool finished = streaming.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // Ends the host loop; without it the wait below would never return.
    done = true;
    if (!finished) {
        // The futures would wait for the hung thread: fail and leave.
        ADD_FAILURE() << "readers did not finish";
        // _Exit flushes no streams, so the failure message has to be written out first.
        std::fflush(nullptr);
        std::_Exit(1);
    }
    host.wait();
}

} // namespace
