/*
 * Drives the engine with WAV, DSS and WMA images built in memory and checks what its COM-style
 * interfaces answer about the combined session. A typical test creates an engine, adds tracks by
 * file name and bytes, then reads results through getters that return an HRESULT and fill an out
 * parameter, often preset to a value the call has to overwrite. Refused additions surface
 * differently, as an EngineError whose text begins with the offending file. One test loads a
 * temporary file to cover the path from disk.
 */
#include "ref_engine.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "dss_file.h"
#include "engine_error.h"
#include "engine_fixture.h"
#include "wma_file.h"

using namespace KvRef;
using KvRefTest::Owned;
using KvRefTest::Wav;

namespace {

// The -1 defaults are not valid answers, so a field that a getter left unwritten fails the
// caller's comparison.
struct Format {
    int rate = -1, bits = -1, channels = -1;
    LONGLONG length = -1;
};

// A failed getter is recorded without ending the test, so the caller still receives a Format and
// its own checks run as well.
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
    // 400 bytes at 4 bytes per 16-bit stereo frame make 100 frames, starting at 0.
    e->AddTrackImage("a.wav", Wav(IntFormat(48000, 16, 2), std::vector<uint8_t>(400)), 0);
    e->AddTrackImage("b.WAV", Wav(IntFormat(48000, 24, 1), std::vector<uint8_t>(30)), 95);
    Format f = FormatOf(e.get());
    EXPECT_EQ(f.rate, 48000);
    // The widest track decides the sample size, 24 over 16. The channel count below is likewise
    // the larger of 2 and 1, not their sum, until the layout changes.
    EXPECT_EQ(f.bits, 24);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.length, 105); // b ends at 95 + 10
    // Stack adds the tracks' channels together, so 2 + 1 gives 3.
    e->SetLayout(ChannelLayout::Stack);
    EXPECT_EQ(FormatOf(e.get()).channels, 3);
    // Track indexes count from zero, so this moves b, which then ends at frame 10. The 100 frames
    // of a now set the length.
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
    EXPECT_EQ(e->GetTrackState(KV_TRACK_STATE_ACTIVE, &v), S_OK);
    EXPECT_FALSE(v);
    e->AddTrackImage("a.wav", Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(20)), 0);
    e->AddTrackImage("b.wav", Wav(IntFormat(8000, 16, 1), std::vector<uint8_t>(20)), 0);
    const struct {
        bool muteA, muteB;
        BOOL audible;
    } cases[] = {{false, false, TRUE}, {true, false, TRUE}, {true, true, FALSE}};
    // The rows share one engine, so both mutes are set every time instead of carrying over from
    // the previous row. Muting both tracks ends the audible state but not the active one.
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
    EXPECT_EQ(sel->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(u1.out())), S_OK);
    EXPECT_EQ(e->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(u2.out())), S_OK);
    EXPECT_EQ(u1.get(), u2.get());
    u1.release()->Release();
    // Starting from a non-null pointer lets the null check below prove that a refused interface
    // request clears the caller's variable.
    void* p = &a;
    EXPECT_EQ(e->QueryInterface(IID_IKvAudioReader, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST(RefEngine, AnEmptySessionAnswersUnexpected) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    int v = -1;
    EXPECT_EQ(e->GetSampleRate(&v), E_UNEXPECTED);
    EXPECT_EQ(v, 0);
    // A bogus pointer that is never dereferenced; CreateReader has to replace it with null even
    // though it fails.
    IKvAudioReader* r = reinterpret_cast<IKvAudioReader*>(&v);
    EXPECT_EQ(e->CreateReader(&r, KV_READER_MODE_PCM), E_UNEXPECTED);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(e->GetSampleRate(nullptr), E_POINTER);
    EXPECT_EQ(e->CreateReader(nullptr, KV_READER_MODE_PCM), E_POINTER);
}

TEST(RefEngine, ReaderModesDependOnTheSource) {
    WmaStreamSpec layout;
    layout.packetCount = 2;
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
        // Mode 3 is refused for all three sources, and mode 4 is accepted for the WMA image alone.
        const std::pair<int, HRESULT> modes[] = {{2, c.mode2}, {4, c.mode4}, {3, E_INVALIDARG}};
        for (auto [mode, expected] : modes) {
            IKvAudioReader* r = nullptr;
            EXPECT_EQ(e->CreateReader(&r, mode), expected) << mode;
            if (r != nullptr) {
                // A count of 0 means the caller held the sole reference, so the engine keeps none
                // to a reader it hands out.
                EXPECT_EQ(r->Release(), 0u);
            }
        }
    }
}

TEST(RefEngine, CodedSourcesReportTheirDecodedFormatAndExtension) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    // The listed 10 and 5 add up to 15 frames of 256 samples, which is the length of 3840 expected
    // below. The upper-case suffix must be recognised too, and is reported in lower case.
    e->AddTrackImage("memo.DS2", MakeDssFile(6, {10, 5}), 0);
    EXPECT_EQ(e->IsPassThroughSource(), TRUE);
    Format f = FormatOf(e.get());
    EXPECT_EQ(f.rate, 8000);
    EXPECT_EQ(f.bits, 16);
    EXPECT_EQ(f.channels, 1);
    EXPECT_EQ(f.length, 15 * 256);
    char ext[6] = "xxxxx";
    EXPECT_EQ(e->GetSourceExtension(ext, 6), S_OK);
    EXPECT_STREQ(ext, "ds2");
    char tiny[2];
    // Two chars hold one letter and the terminator, so "ds2" is cut to "d" and S_FALSE reports the
    // cut.
    EXPECT_EQ(e->GetSourceExtension(tiny, 2), S_FALSE);
    EXPECT_STREQ(tiny, "d");
}

// Runs one operation that should throw and returns the error text. If nothing is thrown it returns
// "accepted", which matches no expected message, so the caller's comparison fails. An exception of
// another type passes through and fails the test.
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
    e->AddTrackImage("first.wav", Wav(IntFormat(44100, 16, 2), std::vector<uint8_t>(8)), 0);
    const std::vector<uint8_t> at48k = Wav(IntFormat(48000, 16, 2), std::vector<uint8_t>(8));
    const struct {
        // The lambdas capture the engine and the 48 kHz image by reference and run later, in the
        // loop, against the same one-track session.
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
        {[&] { e->SetTrackMuted(5, true); }, "track 6: no such track"},
    };
    for (const auto& c : cases) {
        std::string m = Refusal(e.get(), c.add);
        // rfind with position 0 can match only at the start, so this is a prefix test and the
        // message may go on with further detail.
        EXPECT_EQ(m.rfind(c.message, 0), 0u) << m;
    }

    Owned<CKvRefEngine> coded(CKvRefEngine::Create());
    coded->AddTrackImage("memo.dss", MakeDssFile(2, {1}), 0);
    // The rule holds in the other order as well: the newcomer is named, even though the coded file
    // is the one already loaded.
    EXPECT_EQ(Refusal(coded.get(), [&] { coded->AddTrackImage("x.wav", at48k, 0); })
                  .rfind("x.wav: a coded file plays alone", 0),
              0u);
}

TEST(RefEngine, AddsFilesFromDisk) {
    std::string path = testing::TempDir() + "refengine_disk_test.wav";
    PcmFormat f = IntFormat(22050, 8, 1);
    std::vector<uint8_t> data = {1, 2, 3};
    WriteFileBytes(path, Wav(f, data));
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    e->AddTrackFile(path, 0);
    EXPECT_EQ(e->SampleRate(), 22050u);
    // Three bytes of 8-bit mono are three frames.
    EXPECT_EQ(FormatOf(e.get()).length, 3);
    std::remove(path.c_str());
}

} // namespace
