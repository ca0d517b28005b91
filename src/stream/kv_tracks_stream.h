// CKvTracksStream: the filter's one output pin, owner of all streaming state.
//
// Lock order: the filter's state lock (CSource::m_cStateLock), then
// m_csStream; the worker thread is never waited for while holding either.
// A seeking restart holds the worker's caller lock (CAMThread::m_AccessLock)
// across its flush, CMD_STOP, CMD_RUN sequence and takes no other lock
// meanwhile.
//
// m_csStream (re-entrant) is also the seeking part's lock (m_pLock). It is
// held for the whole of: media type setup and GetMediaType, DecideBufferSize,
// every FillBuffer, the start of play's work on the table and the positions
// (OnThreadStartPlay: it reads m_rtStart and rebuilds the entries' work
// buffers and readers, but not its calls to the downstream pin), the
// destructor's release of the entries, and the seeking part's reads and
// writes of m_rtStart, m_rtStop, m_rtDuration and m_dRateSeeking.
//
// Each field's guard is written beside it, the fields grouped by guard.
//
// Threads: the graph's threads call GetMediaType, DecideBufferSize and the
// seeking methods; the worker thread runs OnThreadStartPlay,
// DoBufferProcessingLoop and FillBuffer; host threads call the setters and
// the codec-profile methods.
#pragma once

#include "audio/wave_format.h"
#include "engine/engine.h"
#include "frame/frame.h"
#include "core/playback_core.h"

#include <vector>

class CKvTracksReader;

// The playback itself (the track table, the start of play's range and
// entries, the fill) is the core's (Kv::CPlaybackCore), which the media
// source's stream shares; its members are guarded by m_csStream here.
class CKvTracksStream : public CSourceStream, public CSourceSeeking, public Kv::CPlaybackCore {
public:
    CKvTracksStream(HRESULT* phr, CKvTracksReader* pFilter, LPCWSTR pPinName);
    ~CKvTracksStream() override;

    // IUnknown: the pin's own identity (the seeking part delegates to it).
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return CSourceStream::GetOwner()->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CSourceStream::GetOwner()->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CSourceStream::GetOwner()->Release(); }
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // CSourceStream
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadStartPlay() override;
    HRESULT DoBufferProcessingLoop() override;
    HRESULT GetMediaType(CMediaType* pmt) override;
    using CSourceStream::GetMediaType;

    // CBaseOutputPin
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
    // The worker's end of stream, traced with where the run stands.
    HRESULT DeliverEndOfStream() override;

    // IMediaSeeking (CSourceSeeking)
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP SetRate(double dRate) override;

    // Setters called by the filter, without m_csStream.
    HRESULT SetPlaybackRate(float fRate);
    HRESULT SetBufferDuration(DWORD dwMilliseconds);
    void RequestStop();
    // The host has handed the filter another tracks object.
    void SourceReplaced() { InterlockedIncrement(&m_lSourceGeneration); }

    // IKvCodecProfile, forwarded by the filter.
    HRESULT SetCodecProfile(void* pProfile);
    HRESULT GetCodecProfile(void* pOut, void* pParam);

protected:
    // CSourceSeeking
    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override;
    HRESULT ChangeRate() override;

private:
    friend class CKvTracksStreamProbe; // test access to the members below

    // Track setup (the caller holds m_csStream).
    HRESULT SetupTracks();
    // lSeenBefore: the replacement count read before the tracks object was
    // asked for; bReplaced: a replacement since the last whole setup.
    HRESULT ReadTrackFormat(IKvTracks* pTracks, LONG lSeenBefore, bool bReplaced);
    void SetDuration(REFERENCE_TIME rtDuration);
    // Drops the coded type and returns to the PCM reader mode.
    void ForgetCodedType();
    // The owning filter's IKvTracksReader: the one way the stream's files
    // reach the filter's properties.
    HRESULT QueryControl(void** ppControl);

    // Playback.
    HRESULT DeliverSplit(IMediaSample* pSample, LONG cbData);
    HRESULT AbortRun(HRESULT hr);
    void RestartStreaming();
    // Seeking: the restart, with the new start position when there is one.
    void RestartWorker(const REFERENCE_TIME* prtNewStart);
    // Start of play, on the worker thread: WMA downstream marking.
    void MarkWmaDownstream(IKvAudioReader* pReader);
    // Codec profile: the WMA profile mode holds (the caller holds m_csStream).
    bool IsWmaProfileMode() const;
    CKvTracksReader* Filter() const;

    // Re-entrant; also the seeking part's lock (m_pLock).
    CCritSec m_csStream;

    // Guarded by m_csStream, as the core's table and picture of the source
    // are. Both are rebuilt only while there is no worker (GetMediaType
    // answers from them while there is one), so the processing loop reads
    // m_bPassThrough, m_szExtension and m_wfxOut without the lock.
    CMediaType m_mtPassThrough; // the coded type the reader described
    BOOL m_bPassThroughTypeValid = FALSE;
    // The replacement count (m_lSourceGeneration) that the coded type and
    // the reader mode were last checked against, by a setup that got as
    // far as the extension.
    LONG m_lSourceSeen = 0;

    // The core's positions (m_rtStreamTime, m_rtPosition) are written by the
    // worker (start of play, fill under m_csStream) and by ChangeStart only
    // between CMD_STOP and CMD_RUN, with whole (relaxed) stores;
    // GetCurrentPosition reads m_rtPosition under m_csStream.

    // Written under the filter's state lock and m_csStream, only while there
    // is no worker (SetCodecProfile); the processing loop reads it without a
    // lock. WMA samples are split until a codec profile is set.
    bool m_bSplitWma = true;

    // Relaxed atomic: single 32-bit values that host threads store without a
    // lock (RelaxedLoad / RelaxedStore).
    DWORD m_dwBufferDuration = 1000;
    BOOL m_bBufferDurationSet = FALSE;

    // Interlocked: counts the filter's SetTracks calls, each one counted on
    // a host thread after it stored the new object.
    volatile LONG m_lSourceGeneration = 0;

    // Worker only.
    // The private copy of a sample being split, kept and grown across
    // samples so that splitting allocates nothing once playing.
    BYTE* m_pSplitCopy = nullptr;
    DWORD m_cbSplitCopy = 0;
};
