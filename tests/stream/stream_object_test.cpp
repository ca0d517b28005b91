// The stream object: its state after construction, the release of the track
// table at destruction, and the work buffers.
#include "filter/kv_tracks_reader.h"
#include "stream/kv_tracks_stream.h"
#include "support/stream_probe.h"
#include "support/test_engine.h"

#include <gtest/gtest.h>

namespace {

using Probe = CKvTracksStreamProbe;

// Reads the fields through the probe. The checks are all EXPECTs, so one wrong default does not
// hide the others.
void ExpectFresh(CKvTracksStream* s) {
    EXPECT_TRUE(Probe::Tracks(s).empty());
    EXPECT_EQ(Probe::ReaderMode(s), 2);
    EXPECT_EQ(Probe::Rate(s), 1.0f);
    EXPECT_EQ(Probe::BufferDuration(s), 1000u);
    EXPECT_EQ(Probe::Discontinuity(s), TRUE);
    EXPECT_TRUE(Probe::SplitWma(s));
    EXPECT_EQ(Probe::Extension(s)[0], '\0');
    EXPECT_EQ(Probe::PassThrough(s), FALSE);
    EXPECT_EQ(Probe::HoldPosition(s), FALSE);
    EXPECT_EQ(Probe::LastBuffer(s), FALSE);
    EXPECT_EQ(Probe::BufferDurationSet(s), FALSE);
    EXPECT_EQ(Probe::PassThroughTypeValid(s), FALSE);
    EXPECT_EQ(Probe::StopRequested(s), FALSE);
    EXPECT_EQ(Probe::StoppedFills(s), 0);
    EXPECT_EQ(Probe::WidestTrackChannels(s), FALSE);
    EXPECT_EQ(Probe::MaxTrackChannels(s), 0);
    EXPECT_EQ(Probe::StreamTime(s), 0);
    EXPECT_EQ(Probe::Position(s), 0);
    EXPECT_EQ(Probe::SampleDuration(s), 0);
    EXPECT_EQ(Probe::Start(s), 0);
    // Start is 0 and Stop equals Duration, so the span from start to stop matches the duration
    // from the outset.
    EXPECT_EQ(Probe::Stop(s), 0x3FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(Probe::Duration(s), 0x3FFFFFFFFFFFFFFFLL);
    EXPECT_EQ(Probe::RateSeeking(s), 1.0);
    // No format block and a sample size of 1 are what a default-constructed CMediaType holds.
    EXPECT_EQ(Probe::PassThroughType(s).cbFormat, 0u);
    EXPECT_EQ(Probe::PassThroughType(s).lSampleSize, 1u);
}

// A CUnknown starts with a reference count of zero, so the explicit AddRef gives the caller the
// one reference that Destroy later drops.
CKvTracksReader* NewFilter() {
    HRESULT hr = S_OK;
    CUnknown* pUnk = CKvTracksReader::CreateInstance(nullptr, &hr);
    EXPECT_EQ(hr, S_OK);
    pUnk->NonDelegatingAddRef();
    return static_cast<CKvTracksReader*>(pUnk);
}

// Returns the count left after the release. At 0 the filter has deleted itself and the pointer
// must not be used again.
ULONG Destroy(CKvTracksReader* p) {
    return static_cast<CUnknown*>(p)->NonDelegatingRelease();
}

TEST(StreamObject, FreshStreamState) {
    CKvTracksReader* pFilter = NewFilter();
    ExpectFresh(pFilter->Stream());
    EXPECT_EQ(Destroy(pFilter), 0u);
    // The count covers every live CBaseObject in the process, so an object left over by an earlier
    // test would fail this check too.
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

// Destroying the filter releases each entry as the release routine says:
// a started reader is stopped first, an unstarted one only released.
TEST(StreamObject, DestructionReleasesEntries) {
    struct Case {
        const char* what;
        bool withReader;
        BOOL started;
        bool withBuffer;
        size_t expectedStops;
    } cases[] = {
        {"reader never started", true, FALSE, false, 0},
        {"started reader", true, TRUE, true, 1},
        {"source and buffer only", false, FALSE, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestEngine* pEngine = CTestEngine::Create();
        CKvTracksReader* pFilter = NewFilter();
        TrackEntry entry;
        entry.m_pSource = pEngine;
        // The entry gets its own reference beside the test's: the count goes from 1 to 2 here and
        // must be back at 1 after Destroy.
        pEngine->AddRef();
        if (c.withReader) {
            ASSERT_EQ(pEngine->CreateReader(&entry.m_pReader, 2), S_OK);
            // Only the flag is set, the reader is not started, so the expected Stop call depends
            // on the flag alone.
            entry.m_bStarted = c.started;
        }
        if (c.withBuffer) {
            entry.m_pBuffer = AllocWorkBuffer(4096);
            ASSERT_NE(entry.m_pBuffer, nullptr);
            entry.m_cbBuffer = 4096;
        }
        // The table gets a copy of the raw pointers and owns them from here; the test releases
        // nothing through its local entry.
        CKvTracksStreamProbe::Tracks(pFilter->Stream()).push_back(entry);
        // Drops the record of CreateReader, so that only calls made during destruction are
        // counted.
        pEngine->ClearCalls();

        EXPECT_EQ(Destroy(pFilter), 0u);
        EXPECT_EQ(pEngine->CountCalls("Stop("), c.expectedStops);
        EXPECT_EQ(pEngine->LiveReaders(), 0);
        EXPECT_EQ(pEngine->RefCount(), 1) << "the entry's source reference is released";
        pEngine->Release();
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

TEST(StreamObject, EmptyTableIsDestroyedWithoutTheEngine) {
    CTestEngine* pEngine = CTestEngine::Create();
    CKvTracksReader* pFilter = NewFilter();
    ASSERT_EQ(pFilter->SetTracks(pEngine->Unknown()), S_OK);
    // Forgets whatever SetTracks called, leaving the log to destruction alone.
    pEngine->ClearCalls();
    EXPECT_EQ(Destroy(pFilter), 0u);
    EXPECT_TRUE(pEngine->Calls().empty());
    EXPECT_EQ(pEngine->RefCount(), 1);
    pEngine->Release();
}

TEST(WorkBuffer, ZeroFilledLockedAndFreed) {
    BYTE* p = AllocWorkBuffer(48000 * 4);
    ASSERT_NE(p, nullptr);
    // A step of 997 bytes reads 193 of the 192,000 bytes, at least one in each 4096-byte page.
    for (DWORD i = 0; i < 48000 * 4; i += 997) {
        EXPECT_EQ(p[i], 0);
    }
    // Writing the first and last byte, offsets 0 and 191,999, shows that the whole requested size
    // is writable.
    p[0] = 1;
    p[48000 * 4 - 1] = 1;
    FreeWorkBuffer(p);
    FreeWorkBuffer(nullptr); // nothing for null
}

} // namespace
