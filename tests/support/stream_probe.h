// CKvTracksStreamProbe: the tests' one way into the stream's private
// members and protected steps (the stream names it its friend). Every
// accessor is static and takes the stream; the ones returning references let
// a test set a member as well as read it.
//
// Thread safety: the plain accessors are for a stream without a worker (or
// for members the test itself owns at that moment); the *Now accessors and
// the Set* helpers may be used while the worker runs (a relaxed whole load,
// or the stream's own lock).
#pragma once

#include "platform/relaxed.h"
#include "stream/kv_tracks_stream.h"

#include <vector>

class CKvTracksStreamProbe {
public:
    // Steps.
    static HRESULT MediaType(CKvTracksStream* s, CMediaType* pmt) { return s->GetMediaType(pmt); }
    static HRESULT DecideBufferSize(CKvTracksStream* s, IMemAllocator* a, ALLOCATOR_PROPERTIES* p) {
        return s->DecideBufferSize(a, p);
    }
    static HRESULT StartPlay(CKvTracksStream* s) { return s->OnThreadStartPlay(); }
    static HRESULT Fill(CKvTracksStream* s, IMediaSample* p) { return s->FillBuffer(p); }
    static HRESULT Split(CKvTracksStream* s, IMediaSample* p, LONG cb) {
        return s->DeliverSplit(p, cb);
    }
    static HRESULT Loop(CKvTracksStream* s) { return s->DoBufferProcessingLoop(); }
    static HRESULT ChangeRate(CKvTracksStream* s) { return s->ChangeRate(); }

    // The track table and the formats.
    static std::vector<TrackEntry>& Tracks(CKvTracksStream* s) { return s->m_Tracks; }
    static CWaveFormatExtensible& Out(CKvTracksStream* s) { return s->m_wfxOut; }
    static CWaveFormatEx& Mix(CKvTracksStream* s) { return s->m_wfxMix; }
    static BOOL& PassThrough(CKvTracksStream* s) { return s->m_bPassThrough; }
    static CMediaType& PassThroughType(CKvTracksStream* s) { return s->m_mtPassThrough; }
    static BOOL& PassThroughTypeValid(CKvTracksStream* s) { return s->m_bPassThroughTypeValid; }
    static int& ReaderMode(CKvTracksStream* s) { return s->m_nReaderMode; }
    static const char* Extension(CKvTracksStream* s) { return s->m_szExtension; }
    static BOOL& WidestTrackChannels(CKvTracksStream* s) { return s->m_bWidestTrackChannels; }
    static WORD& MaxTrackChannels(CKvTracksStream* s) { return s->m_wMaxTrackChannels; }
    static bool& SplitWma(CKvTracksStream* s) { return s->m_bSplitWma; }

    // Positions and times (100 ns units).
    static REFERENCE_TIME& Position(CKvTracksStream* s) { return s->m_rtPosition; }
    static REFERENCE_TIME& StreamTime(CKvTracksStream* s) { return s->m_rtStreamTime; }
    static REFERENCE_TIME& SampleDuration(CKvTracksStream* s) { return s->m_rtSampleDuration; }
    static REFERENCE_TIME& Start(CKvTracksStream* s) { return s->m_rtStart; }
    static REFERENCE_TIME& Stop(CKvTracksStream* s) { return s->m_rtStop; }
    static REFERENCE_TIME& Duration(CKvTracksStream* s) { return s->m_rtDuration; }
    static double& RateSeeking(CKvTracksStream* s) { return s->m_dRateSeeking; }
    static void SetStartStop(CKvTracksStream* s, REFERENCE_TIME start, REFERENCE_TIME stop) {
        s->m_rtStart = start;
        s->m_rtStop = stop;
    }
    static void SetPosition(CKvTracksStream* s, REFERENCE_TIME rt) {
        CAutoLock lock(&s->m_csStream);
        s->m_rtPosition = rt;
    }
    static void SetSeekingRate(CKvTracksStream* s, double d) {
        CAutoLock lock(&s->m_csStream);
        s->m_dRateSeeking = d;
    }

    // The host's properties as the stream keeps them.
    static float& Rate(CKvTracksStream* s) { return s->m_fRate; }
    static DWORD& BufferDuration(CKvTracksStream* s) { return s->m_dwBufferDuration; }
    static BOOL& BufferDurationSet(CKvTracksStream* s) { return s->m_bBufferDurationSet; }

    // The worker's flags.
    static BOOL& LastBuffer(CKvTracksStream* s) { return s->m_bLastBuffer; }
    static BOOL& Discontinuity(CKvTracksStream* s) { return s->m_bDiscontinuity; }
    static BOOL& HoldPosition(CKvTracksStream* s) { return s->m_bHoldPosition; }
    static BOOL HoldPositionNow(CKvTracksStream* s) { return RelaxedLoad(s->m_bHoldPosition); }
    static BOOL& StopRequested(CKvTracksStream* s) { return s->m_bStopRequested; }
    static int& StoppedFills(CKvTracksStream* s) { return s->m_cStoppedFills; }
    static int StoppedFillsNow(CKvTracksStream* s) { return RelaxedLoad(s->m_cStoppedFills); }

    // The split's copy buffer and the pin's connection.
    static DWORD SplitCopyBytes(CKvTracksStream* s) { return s->m_cbSplitCopy; }
    static const BYTE* SplitCopy(CKvTracksStream* s) { return s->m_pSplitCopy; }
    static IMemAllocator*& Allocator(CKvTracksStream* s) { return s->m_pAllocator; }
    static IPin*& Connected(CKvTracksStream* s) { return s->m_Connected; }
};
