// The codec profile of a WMA pass-through source: when the stream forwards
// it to the first entry's reader, what it answers otherwise, the new reader
// that SetCodecProfile makes, and the refusal while the pin has a worker.
#include "support/filter_rig.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using Probe = CKvTracksStreamProbe;

// A filter on a test engine; the engine and the filter are checked for
// leaks when the test ends.
class CodecProfile : public FilterRigTest {
protected:
    // The filter set up on a source: pass-through with that extension, or
    // PCM when the extension is null.
    CKvTracksStream* Make(const char* extension) {
        return CFilterRig::Make([extension](TestEngineConfig& config) {
            if (extension != nullptr) {
                config.passThrough = TRUE;
                config.extension = extension;
                config.codedSubtype = MEDIATYPE_Audio; // any identifiable subtype
                config.codedSampleSize = 4096;
            }
        });
    }
};

void* const kProfile = reinterpret_cast<void*>(0x5150);
void* const kParam = reinterpret_cast<void*>(0x77);

// Outside WMA profile mode nothing reaches the engine: E_NOTIMPL, and
// E_POINTER for a missing out-pointer before anything else is looked at.
TEST_F(CodecProfile, OutsideWmaProfileMode) {
    struct Case {
        const char* what;
        const char* extension; // null: PCM
        int readerMode;        // forced after setup; 0: as set up
        bool emptyTable;
        bool thenPcm; // set up again on a PCM source
    } cases[] = {
        {"PCM output", nullptr, 0, false, false},
        {"PCM after wma: extension and mode 4 remain", "wma", 0, false, true},
        {"dss pass-through", "dss", 0, false, false},
        {"ds2 pass-through", "ds2", 0, false, false},
        {"wma in reader mode 2", "wma", 2, false, false},
        {"wma without a first entry", "wma", 0, true, false},
        {"wmv is not wma", "wmv", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CKvTracksStream* s = Make(c.extension);
        if (c.readerMode != 0) {
            Probe::ReaderMode(s) = c.readerMode;
        }
        if (c.thenPcm) {
            m_pEngine->Configure([](TestEngineConfig& cfg) { cfg.passThrough = FALSE; });
            CMediaType mt;
            ASSERT_EQ(Probe::MediaType(s, &mt), S_OK);
            ASSERT_EQ(Probe::ReaderMode(s), 4);
            m_pEngine->ClearCalls();
        }
        if (c.emptyTable) {
            TrackEntry& e = Probe::Tracks(s)[0];
            e.m_pSource->Release();
            Probe::Tracks(s).clear();
        }
        EXPECT_EQ(Profile()->SetCodecProfile(kProfile), E_NOTIMPL);
        void* out = nullptr;
        EXPECT_EQ(Profile()->GetCodecProfile(&out, kParam), E_NOTIMPL);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(Profile()->GetCodecProfile(nullptr, kParam), E_POINTER);
        EXPECT_TRUE(m_pEngine->Calls().empty());
        EXPECT_TRUE(Probe::SplitWma(s));
        Finish();
    }
}

// The extension counts in any case; the profile goes to a new reader made
// in mode 4, the old one is released without being stopped, and WMA samples
// stop being split.
TEST_F(CodecProfile, SetCodecProfileMakesANewReader) {
    for (const char* extension : {"wma", "WMA", "Wma"}) {
        SCOPED_TRACE(extension);
        CKvTracksStream* s = Make(extension);
        TrackEntry& entry = Probe::Tracks(s)[0];
        ASSERT_EQ(entry.m_pSource->CreateReader(&entry.m_pReader, 4), S_OK);
        IKvAudioReader* pOld = entry.m_pReader;
        pOld->AddRef(); // kept alive, so that the new one cannot take its address
        m_pEngine->ClearCalls();

        EXPECT_EQ(Profile()->SetCodecProfile(kProfile), S_OK);
        EXPECT_NE(Probe::Tracks(s)[0].m_pReader, nullptr);
        EXPECT_NE(Probe::Tracks(s)[0].m_pReader, pOld);
        EXPECT_EQ(m_pEngine->Calls(),
                  (std::vector<std::string>{"CreateReader(4)", "GetFormat(profile)"}))
            << "the old reader is not stopped";
        EXPECT_EQ(pOld->Release(), 0u) << "the stream released its reference";
        EXPECT_EQ(m_pEngine->LiveReaders(), 1);
        EXPECT_EQ(m_pEngine->ProfilesSeen(), std::vector<void*>{kProfile});
        EXPECT_FALSE(Probe::SplitWma(s));
        EXPECT_EQ(Probe::Tracks(s)[0].m_bStarted, FALSE) << "neither ranged nor started";

        // GetCodecProfile asks that reader (the test reader writes itself).
        void* out = nullptr;
        EXPECT_EQ(Profile()->GetCodecProfile(&out, kParam), S_OK);
        EXPECT_EQ(out, static_cast<void*>(Probe::Tracks(s)[0].m_pReader));
        EXPECT_EQ(Profile()->GetCodecProfile(nullptr, kParam), E_POINTER);
        Finish();
    }
}

// The reader's answers go back unchanged; a failing CreateReader leaves the
// entry without a reader and the split mode as it was.
TEST_F(CodecProfile, EngineResultsPassThrough) {
    CKvTracksStream* s = Make("wma");
    m_pEngine->Configure([](TestEngineConfig& c) { c.profileResult = S_FALSE; });
    EXPECT_EQ(Profile()->SetCodecProfile(kProfile), S_FALSE);
    void* out = nullptr;
    EXPECT_EQ(Profile()->GetCodecProfile(&out, kParam), S_FALSE);

    m_pEngine->FailOn("GetProfile", E_ACCESSDENIED);
    EXPECT_EQ(Profile()->GetCodecProfile(&out, kParam), E_ACCESSDENIED);
    m_pEngine->FailOn("GetProfile", E_ABORT, 1, FailKind::KorvException);
    EXPECT_EQ(Profile()->GetCodecProfile(&out, kParam), E_ABORT);

    m_pEngine->Configure([](TestEngineConfig& c) { c.profileResult = VFW_E_TYPE_NOT_ACCEPTED; });
    EXPECT_EQ(Profile()->SetCodecProfile(kProfile), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(Probe::SplitWma(s)) << "the reader was made; only the profile was refused";

    Finish();
    s = Make("wma");
    m_pEngine->FailOn("CreateReader", E_OUTOFMEMORY);
    EXPECT_EQ(Profile()->SetCodecProfile(kProfile), E_OUTOFMEMORY);
    EXPECT_EQ(Probe::Tracks(s)[0].m_pReader, nullptr);
    EXPECT_TRUE(Probe::SplitWma(s));
    m_pEngine->FailOn("CreateReader", E_FAIL, 1, FailKind::KorvException);
    EXPECT_EQ(Profile()->SetCodecProfile(kProfile), E_FAIL);
    EXPECT_EQ(Probe::Tracks(s)[0].m_pReader, nullptr);
}

// After an end of data the entry has no reader: GetCodecProfile answers
// VFW_E_WRONG_STATE without touching the engine; SetCodecProfile makes one.
TEST_F(CodecProfile, NoReaderToAsk) {
    CKvTracksStream* s = Make("wma");
    ASSERT_EQ(Probe::Tracks(s)[0].m_pReader, nullptr) << "setup keeps no reader";
    void* out = nullptr;
    EXPECT_EQ(Profile()->GetCodecProfile(&out, kParam), VFW_E_WRONG_STATE);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(m_pEngine->Calls().empty());
    EXPECT_EQ(Profile()->SetCodecProfile(kProfile), S_OK);
    EXPECT_EQ(Profile()->GetCodecProfile(&out, kParam), S_OK);
}

// While the pin has a worker thread (paused or running) the reader is in
// use: both methods are refused and the entry keeps its reader. Stopped
// again, they work.
TEST_F(CodecProfile, RefusedWhileTheWorkerExists) {
    CWatchdog watchdog("codec profile while paused");
    CKvTracksStream* s = Make("wma");
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(Profile()->SetCodecProfile(kProfile), S_OK); // the start of play keeps it
    const size_t created = m_pEngine->CountCalls("CreateReader");
    ASSERT_EQ(Pause(), S_OK);
    ASSERT_TRUE(s->ThreadExists());

    EXPECT_EQ(Profile()->SetCodecProfile(kProfile), VFW_E_NOT_STOPPED);
    void* out = nullptr;
    EXPECT_EQ(Profile()->GetCodecProfile(&out, kParam), VFW_E_NOT_STOPPED);
    EXPECT_EQ(Profile()->GetCodecProfile(nullptr, kParam), E_POINTER);
    EXPECT_EQ(m_pEngine->CountCalls("CreateReader"), created);
    EXPECT_EQ(m_pEngine->CountCalls("GetProfile"), 0u);

    ASSERT_EQ(Stop(), S_OK);
    EXPECT_FALSE(s->ThreadExists());
    EXPECT_EQ(Profile()->SetCodecProfile(kProfile), S_OK);
    EXPECT_EQ(Profile()->GetCodecProfile(&out, kParam), S_OK);
}

// WMA samples longer than a sixteenth of a second of the output format
// (12,000 bytes here) are cut into pieces until a profile is set; after it
// they go downstream whole.
TEST_F(CodecProfile, WmaSamplesGoWholeOnceAProfileIsSet) {
    const struct {
        bool setProfile;
        std::vector<size_t> pieces;
    } cases[] = {
        {false, {12000, 8000}},
        {true, {20000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setProfile ? "profile set" : "no profile");
        CWatchdog watchdog("WMA play");
        Make("wma");
        m_pEngine->Configure([](TestEngineConfig& cfg) {
            CodedChunk chunk;
            for (int i = 0; i < 20000; ++i) {
                chunk.bytes.push_back(BYTE(i * 7));
            }
            chunk.amount = 20000;
            cfg.codedChunks = {chunk};
        });
        ASSERT_EQ(Connect(), S_OK);
        if (c.setProfile) {
            ASSERT_EQ(Profile()->SetCodecProfile(kProfile), S_OK);
        }
        ASSERT_EQ(Pause(), S_OK);
        ASSERT_TRUE(WaitForEndOfStream());
        std::vector<size_t> pieces;
        std::vector<BYTE> bytes;
        for (const SinkEvent& e : Samples()) {
            pieces.push_back(e.bytes.size());
            bytes.insert(bytes.end(), e.bytes.begin(), e.bytes.end());
        }
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(bytes, m_pEngine->Config().codedChunks[0].bytes);
        ASSERT_EQ(Stop(), S_OK);
        Finish();
    }
}

} // namespace
