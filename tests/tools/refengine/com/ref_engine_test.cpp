/*
 * Tests the engine from its two sides: the host's calls, which add tracks, change the session and
 * report refusals by throwing EngineError, and the COM interfaces, which answer with HRESULTs.
 * Tracks come either from images in memory or from files on disk, which are read while they play.
 * Helpers carry the common steps: one gathers the reported format, one turns a thrown refusal into
 * its text, one plays a session to its end and one keeps a temporary file for a scope. Many cases
 * sit exactly at a limit and one step beyond it, so their numbers belong together.
 */
#include "refengine/com/ref_engine.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>

#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "refengine/core/byte_order.h"
#include "refengine/core/dss_file.h"
#include "refengine/core/engine_error.h"
#include "tools/refengine/com/engine_fixture.h"
#include "support/watchdog.h"
#include "refengine/core/wma_file.h"

using namespace KvRef;
using KvRefTest::Owned;
using KvRefTest::Wav;

namespace {

// What the engine reports of its output. The -1 defaults are no valid answers, so a value the
// engine failed to write shows up in the comparisons.
struct Format {
    int rate = -1, bits = -1, channels = -1;
    LONGLONG length = -1;
};

Format FormatOf(IKvTracks* t) {
    Format f;
    EXPECT_EQ(t->GetSampleRate(&f.rate), S_OK);
    EXPECT_EQ(t->GetBitsPerSample(&f.bits), S_OK);
    EXPECT_EQ(t->GetChannelCount(&f.channels), S_OK);
    EXPECT_EQ(t->GetLength(&f.length), S_OK);
    return f;
}

TEST(RefEngine, ReportsTheCombinedOutputForEachLayout) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    // 400 bytes of 4-byte frames are 100 frames, 30 bytes of 3-byte frames are 10. Mixed, the
    // output takes the larger sample size and the larger channel count, 24 bits and 2 channels;
    // stacked, the channels add up to 3. With b moved to frame 0, a's 100 frames set the length.
    e->AddTrackImage("a.wav", Wav(IntFormat(48000, 16, 2), std::vector<uint8_t>(400)), 0);
    e->AddTrackImage("b.WAV", Wav(IntFormat(48000, 24, 1), std::vector<uint8_t>(30)), 95);
    Format f = FormatOf(e.get());
    EXPECT_EQ(f.rate, 48000);
    EXPECT_EQ(f.bits, 24);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.length, 105); // b ends at 95 + 10
    e->SetLayout(ChannelLayout::Stack);
    EXPECT_EQ(FormatOf(e.get()).channels, 3);
    e->SetTrackStart(1, 0);
    EXPECT_EQ(FormatOf(e.get()).length, 100);

    LONGLONG start = -1;
    EXPECT_EQ(e->GetStartPosition(&start), S_OK);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(e->IsPassThroughSource(), FALSE);
}

TEST(RefEngine, TrackStateFollowsMutes) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    BOOL v = TRUE;
    // Without tracks the session is not active; v starts as TRUE so that the answer has to be
    // written.
    EXPECT_EQ(e->GetTrackState(KV_TRACK_STATE_ACTIVE, &v), S_OK);
    EXPECT_FALSE(v);
    e->AddTrackImage("a.wav", Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(20)), 0);
    e->AddTrackImage("b.wav", Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(20)), 0);
    // One unmuted track is enough for the session to be audible. Being active depends on having
    // tracks and not on their mutes, as the check in the loop shows.
    const struct {
        bool muteA, muteB;
        BOOL audible;
    } cases[] = {{false, false, TRUE}, {true, false, TRUE}, {true, true, FALSE}};
    for (const auto& c : cases) {
        e->SetTrackMuted(0, c.muteA);
        e->SetTrackMuted(1, c.muteB);
        EXPECT_EQ(e->GetTrackState(KV_TRACK_STATE_AUDIBLE, &v), S_OK);
        EXPECT_EQ(v, c.audible);
        EXPECT_EQ(e->GetTrackState(KV_TRACK_STATE_ACTIVE, &v), S_OK);
        EXPECT_TRUE(v);
    }
    EXPECT_EQ(e->GetTrackState(3, &v), E_INVALIDARG);
    EXPECT_EQ(e->GetTrackState(1, nullptr), E_POINTER);
}

TEST(RefEngine, SelectionIsWhatTheHostSetAndAnsweredThroughQueryInterface) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    Owned<IKvTracksSelection> sel;
    ASSERT_EQ(e->QueryInterface(IID_IKvTracksSelection, reinterpret_cast<void**>(sel.out())), S_OK);
    LONGLONG a = -1, b = -1;
    EXPECT_EQ(sel->GetSelection(&a, &b), S_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    e->SetSelection(100, 250);
    EXPECT_EQ(sel->GetSelection(&a, &b), S_OK);
    EXPECT_EQ(a, 100);
    EXPECT_EQ(b, 250);
    // Both interfaces share one identity.
    Owned<IUnknown> u1, u2;
    // COM identity: asking any interface of one object for IUnknown must give the same pointer,
    // even though the two interface pointers may differ.
    EXPECT_EQ(sel->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(u1.out())), S_OK);
    EXPECT_EQ(e->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(u2.out())), S_OK);
    EXPECT_EQ(u1.get(), u2.get());
    // release() empties the holder first, so its destructor does not drop the same reference
    // again.
    u1.release()->Release();
    // Any non-null value will do: a refused QueryInterface has to set it to null. The engine is no
    // reader itself; readers come from CreateReader.
    void* p = &a;
    EXPECT_EQ(e->QueryInterface(IID_IKvAudioReader, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST(RefEngine, AnEmptySessionAnswersUnexpected) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    int v = -1;
    EXPECT_EQ(e->GetSampleRate(&v), E_UNEXPECTED);
    EXPECT_EQ(v, 0);
    // A non-null pointer that is never followed; it is there to show that a failed CreateReader
    // clears the output.
    IKvAudioReader* r = reinterpret_cast<IKvAudioReader*>(&v);
    EXPECT_EQ(e->CreateReader(&r, KV_READER_MODE_PCM), E_UNEXPECTED);
    EXPECT_EQ(r, nullptr);
    // Null outputs are E_POINTER even here, where a good pointer would get E_UNEXPECTED.
    EXPECT_EQ(e->GetSampleRate(nullptr), E_POINTER);
    EXPECT_EQ(e->CreateReader(nullptr, KV_READER_MODE_PCM), E_POINTER);
}

TEST(RefEngine, ReaderModesDependOnTheSource) {
    WmaStreamSpec layout;
    layout.packetCount = 2;
    // Each source gives a reader in mode 2, only the WMA source gives one in mode 4, and mode 3 is
    // refused for all three.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        HRESULT mode2, mode4;
    } cases[] = {
        {"a.wav", Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(4)), S_OK, E_INVALIDARG},
        {"a.dss", MakeDssFile(2, {4}), S_OK, E_INVALIDARG},
        {"a.wma", MakeWmaFile(layout), S_OK, S_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owned<CKvRefEngine> e(CKvRefEngine::Create());
        e->AddTrackImage(c.name, c.bytes, 0);
        const std::pair<int, HRESULT> modes[] = {{2, c.mode2}, {4, c.mode4}, {3, E_INVALIDARG}};
        for (auto [mode, expected] : modes) {
            IKvAudioReader* r = nullptr;
            EXPECT_EQ(e->CreateReader(&r, mode), expected) << mode;
            if (r != nullptr) {
                // Zero shows that the reference from CreateReader was the only one on the reader.
                EXPECT_EQ(r->Release(), 0u);
            }
        }
    }
}

TEST(RefEngine, CodedSourcesReportTheirDecodedFormatAndExtension) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    e->AddTrackImage("memo.DS2", MakeDssFile(6, {10, 5}), 0);
    EXPECT_EQ(e->IsPassThroughSource(), TRUE);
    Format f = FormatOf(e.get());
    EXPECT_EQ(f.rate, 8000);
    EXPECT_EQ(f.bits, 16);
    EXPECT_EQ(f.channels, 1);
    // The counts 10 and 5 given to MakeDssFile add up to 15, at 256 decoded frames each: 3840
    // frames.
    EXPECT_EQ(f.length, 15 * 256);
    // The extension comes back in lower case and without its dot, though the name says DS2. The
    // x's make sure that the call writes the terminator itself.
    char ext[6] = "xxxxx";
    EXPECT_EQ(e->GetSourceExtension(ext, 6), S_OK);
    EXPECT_STREQ(ext, "ds2");
    // The size counts the terminator: two bytes leave room for one letter, and S_FALSE reports the
    // cut.
    char tiny[2];
    EXPECT_EQ(e->GetSourceExtension(tiny, 2), S_FALSE);
    EXPECT_STREQ(tiny, "d");
}

// Runs add and returns the text of the EngineError it throws, or "accepted" if it throws nothing,
// which then fails the caller's comparison. Only the track count is checked for being unchanged; a
// test that changes something else, such as the layout, has to check that itself. Other exceptions
// pass through.
std::string Refusal(CKvRefEngine* e, const std::function<void()>& add) {
    size_t before = e->TrackCount();
    try {
        add();
    } catch (const EngineError& err) {
        EXPECT_EQ(e->TrackCount(), before) << "a refused file changed the session";
        return err.what();
    }
    return "accepted";
}

TEST(RefEngine, RefusesWhatTheSessionCannotHoldNamingTheFile) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    // The first track fixes the session's rate at 44100 Hz, which the cases below are measured
    // against.
    e->AddTrackImage("first.wav", Wav(IntFormat(44100, 16, 2), std::vector<uint8_t>(8)), 0);
    const std::vector<uint8_t> at48k = Wav(IntFormat(48000, 16, 2), std::vector<uint8_t>(8));
    // Each case runs against the same session, which works because a refusal leaves it as it was.
    // song.mp3 holds a WAV image of the wrong rate, yet the file type is what gets named. Track
    // numbers in messages count from one, so index 5 is "track 6".
    const struct {
        std::function<void()> add;
        const char* message;
    } cases[] = {
        {[&] { e->AddTrackImage("other.wav", at48k, 0); },
         "other.wav: sample rate 48000 Hz differs from the session's 44100 Hz"},
        {[&] { e->AddTrackImage("memo.dss", MakeDssFile(2, {1}), 0); },
         "memo.dss: a coded file plays alone"},
        {[&] { e->AddTrackImage("song.mp3", at48k, 0); }, "song.mp3: unsupported file type 'mp3'"},
        {[&] {
             e->AddTrackImage("bad.wav", {1, 2, 3}, 0);
         },
         "bad.wav: not a WAV file"},
        {[&] { e->AddTrackFile("/nonexistent/dir/x.wav", 0); },
         "/nonexistent/dir/x.wav: cannot be opened"},
        // The filter's buffers hold an eighth of a second: below 8 Hz not
        // one frame.
        {[&] {
             e->AddTrackImage("slow.wav", Wav(IntFormat(7, 16, 2), std::vector<uint8_t>(8)), 0);
         },
         "slow.wav: sample rate 7 Hz is below 8 Hz, the lowest the filter plays (its buffers "
         "hold an eighth of a second, less than one frame below that)"},
        {[&] { e->SetTrackMuted(5, true); }, "track 6: no such track"},
        // An offset of 192153584101141 s: no end a time stamp can reach.
        {[&] { e->SetTrackStart(0, 192153584101141 * 44100); },
         "track 1 (first.wav): a start at frame 8473973058860318100 puts the track outside"},
        {[&] { e->AddTrackImage("late.wav", Wav(IntFormat(44100, 16, 2), {}), INT64_MAX); },
         "late.wav: a start at frame 9223372036854775807"},
    };
    for (const auto& c : cases) {
        std::string m = Refusal(e.get(), c.add);
        // rfind with position 0 is a test for a prefix: the messages may say more after the part
        // given here.
        EXPECT_EQ(m.rfind(c.message, 0), 0u) << m;
    }

    // The rule holds in the other order too: once a coded file is in, a WAV file cannot join it.
    Owned<CKvRefEngine> coded(CKvRefEngine::Create());
    coded->AddTrackImage("memo.dss", MakeDssFile(2, {1}), 0);
    EXPECT_EQ(Refusal(coded.get(), [&] { coded->AddTrackImage("x.wav", at48k, 0); })
                  .rfind("x.wav: a coded file plays alone", 0),
              0u);
}

TEST(RefEngine, AByteRateAFormatRecordCannotSayIsRefused) {
    // 2 GHz stereo 16-bit: 8,000,000,000 bytes a second, past the 32-bit
    // nAvgBytesPerSec.
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    std::string m = Refusal(e.get(), [&] {
        // 8 bytes are two frames; it is the declared rate that is refused, not the amount of
        // audio.
        e->AddTrackImage("fast.wav", Wav(IntFormat(2000000000, 16, 2), std::vector<uint8_t>(8)), 0);
    });
    EXPECT_EQ(m, "fast.wav: the session's byte rate would be 8000000000 bytes a second "
                 "(2000000000 Hz, 4-byte frames), more than the 4294967295 a format record "
                 "can say");
    // Two tracks of 11,000 16-bit channels at 192 kHz each fit; stacked they
    // do not.
    const std::vector<uint8_t> wide =
        Wav(IntFormat(192000, 16, 11000), std::vector<uint8_t>(22000));
    // One frame is 11000 * 2 = 22000 bytes, and 192000 * 22000 = 4,224,000,000 bytes a second just
    // fits in 32 bits. Stacking doubles that to 8,448,000,000, while the stacked frame of 44000
    // bytes stays under the 65535 limit, so the byte rate is what gets refused.
    e->AddTrackImage("a.wav", wide, 0);
    e->AddTrackImage("b.wav", wide, 0);
    m = Refusal(e.get(), [&] { e->SetLayout(ChannelLayout::Stack); });
    EXPECT_EQ(m.rfind("stacking the tracks' channels: the session's byte rate would be "
                      "8448000000 bytes a second",
                      0),
              0u)
        << m;
    // Still the mixed count and not 22000: the refused layout was not kept.
    EXPECT_EQ(FormatOf(e.get()).channels, 11000);
}

TEST(RefEngine, AFileThatCannotBeOpenedSaysWhy) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    const std::filesystem::path missing =
        std::filesystem::u8path(testing::TempDir()) / "refengine_missing.wav";
    std::string m = Refusal(e.get(), [&] { e->AddTrackFile(missing, 0); });
    // On C++20 u8string() returns a std::u8string, which does not join with these strings; the
    // test relies on the C++17 form.
    EXPECT_EQ(m, missing.u8string() + ": cannot be opened: " + std::strerror(ENOENT));
}

TEST(RefEngine, AddsFilesFromDisk) {
    std::string path = testing::TempDir() + "refengine_disk_test.wav";
    // 8-bit mono makes every byte a frame, so three bytes are a length of 3.
    PcmFormat f = IntFormat(22050, 8, 1);
    std::vector<uint8_t> data = {1, 2, 3};
    WriteFileBytes(path, Wav(f, data));
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    e->AddTrackFile(path, 0);
    EXPECT_EQ(e->SampleRate(), 22050u);
    EXPECT_EQ(FormatOf(e.get()).length, 3);
    std::remove(path.c_str());
}

TEST(RefEngine, ALayoutWhoseFrameAPinCannotCarryIsRefusedAndTheOldOneKept) {
    // Three 8000-channel 24-bit tracks: 24,000 bytes a frame mixed, 72,000
    // stacked.
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    // One frame of audio: 8000 channels of 3 bytes.
    const std::vector<uint8_t> wide = Wav(IntFormat(8000, 24, 8000), std::vector<uint8_t>(24000));
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        e->AddTrackImage(name, wide, 0);
    }
    std::string m = Refusal(e.get(), [&] { e->SetLayout(ChannelLayout::Stack); });
    EXPECT_EQ(m.rfind("stacking the tracks' channels: the session's frame would be 72000 bytes", 0),
              0u)
        << m;
    // 8000 instead of 24000 channels: the session still mixes.
    EXPECT_EQ(FormatOf(e.get()).channels, 8000);
    // A pin's block align is 16 bits. 21845 24-bit channels fill it; a float
    // track turns them into 4-byte samples.
    Owned<CKvRefEngine> f(CKvRefEngine::Create());
    // 21845 * 3 = 65535, the largest frame allowed. Adding a one-channel float track leaves the
    // channel count alone but widens the samples to 4 bytes: 21845 * 4 = 87380.
    f->AddTrackImage("full.wav", Wav(IntFormat(8000, 24, 21845), std::vector<uint8_t>(65535)), 0);
    m = Refusal(f.get(), [&] {
        f->AddTrackImage("float.wav", Wav(FloatFormat(8000, 1), std::vector<uint8_t>(4)), 0);
    });
    EXPECT_EQ(m, "float.wav: the session's frame would be 87380 bytes (21845 channels of 4 "
                 "bytes), more than the 65535 a pin can carry");
    // Stacked, the third track is the one refused.
    Owned<CKvRefEngine> s(CKvRefEngine::Create());
    // With the layout set first, every added track is checked against the stacked frame: 24000 and
    // 48000 bytes pass, 72000 does not.
    s->SetLayout(ChannelLayout::Stack);
    s->AddTrackImage("a.wav", wide, 0);
    s->AddTrackImage("b.wav", wide, 0);
    m = Refusal(s.get(), [&] { s->AddTrackImage("c.wav", wide, 0); });
    EXPECT_EQ(m.rfind("c.wav: the session's frame would be 72000 bytes", 0), 0u) << m;
}

// A file written to the temporary folder under name (UTF-8), removed at the
// end of the scope.
struct TempFile {
    std::filesystem::path path;
    // The stream is local to the constructor, so the file is closed again before an engine opens
    // it.
    TempFile(const char* name, const std::vector<uint8_t>& bytes)
        : path(std::filesystem::u8path(testing::TempDir()) / std::filesystem::u8path(name)) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // Flushing here makes a write error, such as a full disk, show up as a failure of this
        // file and not of the engine.
        EXPECT_TRUE(out.flush()) << name;
    }
    // The error_code form does not throw, which a destructor must not do. The tests declare the
    // file before the engine that plays it, so the engine is released first.
    ~TempFile() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// A new engine with file as its one track.
CKvRefEngine* EngineOf(const TempFile& file) {
    // The holder releases the engine if AddTrackFile throws; on success release() hands the
    // reference to the caller.
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    e->AddTrackFile(file.path, 0);
    return e.release();
}

// Plays the whole timeline through a new reader, 1000 bytes at a time. Unlike ReadAll it accepts a
// failing Read and returns what came before it; pLastRead then tells a failure from the normal
// end, which is S_OK with no bytes.
std::vector<uint8_t> PlayAll(CKvRefEngine* e, HRESULT* pLastRead = nullptr) {
    Owned<IKvAudioReader> r;
    EXPECT_EQ(e->CreateReader(r.out(), KV_READER_MODE_PCM), S_OK);
    EXPECT_EQ(r->Start(), S_OK);
    std::vector<uint8_t> all, buf(1000);
    for (;;) {
        DWORD got = 0;
        HRESULT hr = r->Read(buf.data(), 1000, &got, nullptr);
        if (pLastRead != nullptr) {
            *pLastRead = hr;
        }
        if (FAILED(hr) || got == 0) {
            return all;
        }
        all.insert(all.end(), buf.begin(), buf.begin() + got);
    }
}

// Each WAV track keeps its file open while it plays: a session of more
// tracks than the process may open files is refused at the one that does
// not open, naming the limit.
TEST(RefEngine, TheOpenFileLimitIsNamedWhenATrackMeetsIt) {
    TempFile file("refengine_many.wav", Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(4)));
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    // The undefined-behaviour sanitizer checks an object's type through a
    // pipe, which a process at its open-file limit cannot make; the types it
    // has checked once it remembers: those of a track's opening and of a
    // refusal.
    e->AddTrackFile(file.path, 0);
    try {
        throw EngineError("checked before the limit");
    } catch (const EngineError& err) {
        // The throw above only has the type checked while a pipe can still be made; the message
        // does not matter.
        EXPECT_NE(err.what(), nullptr);
    }
#ifndef _WIN32
    // The C runtime of the Windows builds allows 512 streams; natively the
    // limit is lowered to as few for the test.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // Only the soft limit is lowered. The hard one stays, so the process may raise the soft limit
    // again without special rights.
    low.rlim_cur = 512;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // The limit belongs to the whole process. A destructor puts it back even when an ASSERT leaves
    // the test early, so later tests do not run under it.
    struct Restore {
        rlimit limit;
        ~Restore() { setrlimit(RLIMIT_NOFILE, &limit); }
    } restore{saved};
#endif
    std::string m;
    // 1024 is twice the limit of 512, so a refusal has to come well before the loop runs out; the
    // first one ends it.
    for (int i = 0; i < 1024 && m.empty(); ++i) {
        try {
            e->AddTrackFile(file.path, 0);
        } catch (const EngineError& err) {
            m = err.what();
        }
    }
    // Taken from the engine because the process has other files open too, so how many tracks fit
    // under 512 is not fixed. The count includes the track added before the limit was lowered.
    const size_t opened = e->TrackCount();
    ASSERT_FALSE(m.empty()) << "1024 tracks opened";
    const std::string count = std::to_string(opened) +
                              " track files are open, each WAV track keeps its file open while "
                              "it plays";
    const std::string byErrno = file.path.u8string() +
                                ": cannot be opened: " + std::strerror(EMFILE) +
                                " (the process may open no more files; " + count + ")";
#ifdef _WIN32
    // Wine's C runtime runs out of streams without setting errno.
    const std::string noReason = file.path.u8string() +
                                 ": cannot be opened, though it is there, and the system gives "
                                 "no reason (" +
                                 count +
                                 ": likely the process's limit on open files, 512 by default in "
                                 "the C runtime of Windows)";
    EXPECT_TRUE(m == byErrno || m == noReason) << m;
#else
    EXPECT_EQ(m, byErrno);
#endif
}

TEST(RefEngine, TracksAreReadFromTheirFilesAsTheyPlay) {
    PcmFormat f = IntFormat(8000, 16, 1);
    std::vector<uint8_t> data = KvRefTest::Ramp(f, 1000);
    TempFile file("refengine_streamed.wav", Wav(f, data));
    Owned<CKvRefEngine> e(EngineOf(file));
    EXPECT_EQ(PlayAll(e.get()), data);
    // What is on disk when it plays is what plays: the audio was not kept.
    std::vector<uint8_t> changed = KvRefTest::Ramp(f, 1000, 77);
    {
        // Opened for both reading and writing, the file keeps its length and header; writing alone
        // would empty it.
        std::fstream io(file.path, std::ios::binary | std::ios::in | std::ios::out);
        // The samples begin at byte 44, after the header that BuildWav writes.
        io.seekp(44);
        io.write(reinterpret_cast<const char*>(changed.data()),
                 static_cast<std::streamsize>(changed.size()));
        ASSERT_TRUE(io.flush());
    }
    EXPECT_EQ(PlayAll(e.get()), changed);
    // A file cut short since it was opened fails the read that misses it;
    // nothing pretends the end came early.
    std::filesystem::resize_file(file.path, 44 + 1200);
    HRESULT last = S_OK;
    std::vector<uint8_t> got = PlayAll(e.get(), &last);
    EXPECT_EQ(last, E_FAIL);
    EXPECT_EQ(got, std::vector<uint8_t>(changed.begin(), changed.begin() + 1000));
    std::string m = e->TakeReadError();
    EXPECT_EQ(m.rfind(file.path.u8string() + ": cannot be read: 1000 bytes at offset 1044", 0), 0u)
        << m;
    // Taking the error also clears it, so a second call has nothing to report.
    EXPECT_EQ(e->TakeReadError(), "");
}

// Sizes beyond 32-bit offsets without the disk space: the files are sparse
// but for their header and the last frames, which carry a marker.
TEST(RefEngine, PlaysTheEndOfFilesOfFourGiBAndMore) {
    // Both sizes are multiples of the 4-byte frame. The first, 4294967280 bytes, still fits the
    // 32-bit size field of a data chunk and gives 1073741820 frames; the second does not fit and
    // needs the 64-bit sizes of RF64, for 1342177280 frames.
    const struct {
        const char* label;
        bool rf64;
        uint64_t dataBytes;
    } cases[] = {
        {"RIFF, 4 GiB less 16", false, 0xFFFFFFF0u},
        {"RF64, 5 GiB", true, uint64_t{5} << 30},
    };
    PcmFormat f = IntFormat(8000, 16, 2);
    // A WAV file without audio, 44 bytes long, cut up below for the parts of the large headers.
    const std::vector<uint8_t> plain = Wav(f, {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> head(plain.begin(), plain.begin() + 12);
        if (c.rf64) {
            std::memcpy(head.data(), "RF64", 4);
            // All ones in a 32-bit size field says that the real size is in the ds64 chunk. That
            // chunk's 28 bytes are three 64-bit values, the data size second, and a 32-bit table
            // count of zero.
            StoreLe32(&head[4], 0xFFFFFFFFu);
            head.insert(head.end(), {'d', 's', '6', '4', 28, 0, 0, 0});
            for (uint64_t v : {uint64_t{0xFFFFFFFFu}, c.dataBytes, uint64_t{0}}) {
                AppendLe64(head, v);
            }
            AppendLe32(head, 0);
        }
        // Bytes 12 to 39 are the format chunk and the id of the data chunk. The four size bytes
        // after them belong to the empty file and are replaced by the next line.
        head.insert(head.end(), plain.begin() + 12, plain.begin() + 40);
        AppendLe32(head, c.rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(c.dataBytes));
        const std::vector<uint8_t> marker = KvRefTest::Ramp(f, 4, 9);
        TempFile file("refengine_huge.wav", head);
        // Growing the file fills it with zeros, which read as silence.
        std::filesystem::resize_file(file.path, head.size() + c.dataBytes);
        {
            std::fstream io(file.path, std::ios::binary | std::ios::in | std::ios::out);
            // The marker's four frames take the last 16 bytes of the file.
            io.seekp(static_cast<std::streamoff>(head.size() + c.dataBytes - marker.size()));
            io.write(reinterpret_cast<const char*>(marker.data()),
                     static_cast<std::streamsize>(marker.size()));
            ASSERT_TRUE(io.flush());
        }
        Owned<CKvRefEngine> e(EngineOf(file));
        const LONGLONG frames = static_cast<LONGLONG>(c.dataBytes / 4);
        EXPECT_EQ(FormatOf(e.get()).length, frames);
        Owned<IKvAudioReader> r;
        ASSERT_EQ(e->CreateReader(r.out(), KV_READER_MODE_PCM), S_OK);
        // Six frames before the end: two silent ones, 8 zero bytes, and then the four of the
        // marker. A position cut to 32 bits would land elsewhere and miss them.
        LONGLONG start = frames - 6, end = -1;
        ASSERT_EQ(r->SetRange(&start, &end), S_OK);
        ASSERT_EQ(r->Start(), S_OK);
        std::vector<uint8_t> expected(8, 0);
        expected.insert(expected.end(), marker.begin(), marker.end());
        EXPECT_EQ(KvRefTest::ReadAll(r.get(), 64), expected);
    }
}

TEST(RefEngine, ReadersShareATracksFileAtOnce) {
    // One track, two readers on two threads: every read seeks the track's
    // one open file, and none may disturb the other.
    CWatchdog watchdog;
    PcmFormat f = IntFormat(8000, 16, 1);
    std::vector<uint8_t> data = KvRefTest::Ramp(f, 20000);
    TempFile file("refengine_shared.wav", Wav(f, data));
    Owned<CKvRefEngine> e(EngineOf(file));
    // Each call makes its own reader, so the threads share just the engine and its track. 40000
    // bytes in reads of 1000 give each thread 40 chances to move the file position under the
    // other.
    auto play = [&] { return PlayAll(e.get()); };
    auto a = std::async(std::launch::async, play);
    auto b = std::async(std::launch::async, play);
    // get() waits for the thread and passes on anything it threw.
    EXPECT_EQ(a.get(), data);
    EXPECT_EQ(b.get(), data);
}

TEST(RefEngine, OpensFilesOfAnyUnicodeName) {
    PcmFormat f = IntFormat(8000, 16, 2);
    std::vector<uint8_t> data = KvRefTest::Ramp(f, 10);
    // These u8 literals are plain char strings up to C++17; in C++20 their type changes and the
    // loop no longer compiles.
    for (const char* name : {u8"запись дубль 3.wav", u8"録音テイク.wav", u8"take 🎙🎧.wav"}) {
        SCOPED_TRACE(name);
        TempFile file(name, Wav(f, data));
        Owned<CKvRefEngine> e(EngineOf(file));
        EXPECT_EQ(PlayAll(e.get()), data);
        std::filesystem::path missing = file.path;
        // The letter is added after ".wav", so the extension is no longer a known one either. The
        // message is still about opening, which is therefore tried before the type is judged.
        missing += u8"ё";
        std::string m = Refusal(e.get(), [&] { e->AddTrackFile(missing, 0); });
        EXPECT_EQ(m, missing.u8string() + ": cannot be opened: " + std::strerror(ENOENT));
        // A folder of the name, by either form of the path.
        std::filesystem::create_directory(missing);
        m = Refusal(e.get(), [&] { e->AddTrackFile(missing, 0); });
        EXPECT_EQ(m, missing.u8string() + ": cannot be opened: it is a folder, not a file");
        std::filesystem::path ascii = std::filesystem::u8path(testing::TempDir()) / "folder.wav";
        std::filesystem::create_directory(ascii);
        m = Refusal(e.get(), [&] { e->AddTrackFile(ascii.u8string(), 0); });
        EXPECT_EQ(m, ascii.u8string() + ": cannot be opened: it is a folder, not a file");
        // The folders have to go before the next pass: folder.wav has the same name in each, and
        // the missing path must not exist when it is first tried.
        std::filesystem::remove(missing);
        std::filesystem::remove(ascii);
    }
}

TEST(RefEngine, WarningsGoToTheHostsSinkNamingTheFile) {
    std::vector<std::string> warnings;
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    // Set before the track is added, since the warning comes during AddTrackImage. The sink refers
    // to warnings, which is declared before the engine and so outlives it.
    e->SetWarningSink([&](const std::string& w) { warnings.push_back(w); });
    // The header still declares 1600 bytes while 800 are there. The file is accepted with 800 / 2
    // = 400 frames; the missing 400 frames at 8000 Hz are the 0.050 s of the warning.
    std::vector<uint8_t> cut = Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(1600));
    cut.resize(cut.size() - 800);
    e->AddTrackImage("cut.wav", cut, 0);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("cut.wav: truncated: the data chunk declares 1600 bytes", 0), 0u)
        << warnings[0];
    EXPECT_NE(warnings[0].find("800 bytes, 0.050 s missing"), std::string::npos) << warnings[0];
    EXPECT_EQ(FormatOf(e.get()).length, 400);
}

TEST(RefEngine, BufferDurationsThatCannotHoldAUnitOrAFrameAreRefused) {
    WmaStreamSpec wma; // 44.1 kHz stereo, 2048-byte packets: 11.6 ms
    wma.packetCount = 2;
    // The limits come in pairs. For DSS, 32 * 16 = 512 bytes hold one block and 31 * 16 = 496 do
    // not. WMA at 176400 bytes a second needs 11.6 ms for its 2048-byte packet, rounded up to 12.
    // A WAV track needs just one 2-byte frame, so 1 ms with 16 bytes is enough. At the top,
    // 134217728 * 16 is exactly 2 GiB and already too much.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t ms;
        const char* refusal; // null: accepted
    } cases[] = {
        // 8 kHz 16-bit mono: 16 bytes a millisecond; a DSS block is 512.
        {"memo.dss", MakeDssFile(2, {4}), 32, nullptr},
        {"memo.dss", MakeDssFile(2, {4}), 31,
         "a buffer of 31 ms holds 496 bytes, less than one coded unit of memo.dss (512 bytes): "
         "nothing would play; at least 32 ms are needed"},
        {"song.wma", MakeWmaFile(wma), 12, nullptr},
        {"song.wma", MakeWmaFile(wma), 11, "at least 12 ms are needed"},
        {"a.wav", Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(4)), 1, nullptr},
        {"a.wav", Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(4)), 0,
         "a buffer of 0 ms holds 0 bytes, less than one frame of the session (2 bytes)"},
        {"a.wav", Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(4)), -5, "less than one frame"},
        {"a.wav", Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(4)), 134217728, "2 GiB or more"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.ms);
        Owned<CKvRefEngine> e(CKvRefEngine::Create());
        e->AddTrackImage(c.name, c.bytes, 0);
        try {
            e->CheckBufferDuration(c.ms);
            // Reached only if nothing was thrown, so a case that expects a refusal fails here.
            EXPECT_EQ(c.refusal, nullptr) << "accepted";
        } catch (const EngineError& err) {
            // ASSERT, because the search below cannot take a null text.
            ASSERT_NE(c.refusal, nullptr) << err.what();
            // Searched anywhere in the message, since some cases give only its middle or its end.
            EXPECT_NE(std::string(err.what()).find(c.refusal), std::string::npos) << err.what();
        }
    }
}

} // namespace
