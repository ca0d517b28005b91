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
// Guards:
//   m_csStream      m_Tracks and every entry, m_wfxMix, m_wfxOut,
//                   m_bWidestTrackChannels, m_wMaxTrackChannels,
//                   m_mtPassThrough, m_bPassThroughTypeValid, m_szExtension,
//                   m_bPassThrough, m_nReaderMode, m_bLastBuffer,
//                   m_rtSampleDuration, m_bDiscontinuity.
//   worker stopped  m_rtPosition and m_rtStreamTime are written by the worker
//                   (start of play, fill under m_csStream) and by ChangeStart
//                   only between CMD_STOP and CMD_RUN, with whole (relaxed)
//                   stores; GetCurrentPosition reads m_rtPosition under
//                   m_csStream with RelaxedLoad.
//   relaxed atomic  m_fRate, m_dwBufferDuration, m_bBufferDurationSet,
//                   m_bStopRequested, m_bHoldPosition: single 32-bit values
//                   that host threads store without a lock (RelaxedLoad /
//                   RelaxedStore).
//   worker only     m_cStoppedFills (stored whole, RelaxedStore, so that it
//                   can be watched), m_pSplitCopy, m_cbSplitCopy,
//                   m_hrStartPlay, m_bIdleFill.
//
// Threads: the graph's threads call GetMediaType, DecideBufferSize and the
// seeking methods; the worker thread runs OnThreadStartPlay,
// DoBufferProcessingLoop and FillBuffer; host threads call the setters and
// the codec-profile methods.
#pragma once

#include "audio/wave_format.h"
#include "engine/engine.h"
#include "frame/frame.h"
#include "stream/track_entry.h"

#include <vector>

class CKvTracksReader;

class CKvTracksStream : public CSourceStream, public CSourceSeeking {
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

    // IMediaSeeking (CSourceSeeking)
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP SetRate(double dRate) override;

    // Setters called by the filter, without m_csStream.
    HRESULT SetPlaybackRate(float fRate);
    HRESULT SetBufferDuration(DWORD dwMilliseconds);
    void RequestStop();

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
    HRESULT ReadTrackFormat(IKvTracks* pTracks);
    void SetDuration(REFERENCE_TIME rtDuration);
    void ReleaseAllEntries();

    // Playback.
    HRESULT DeliverSplit(IMediaSample* pSample, LONG cbData);
    void RestartStreaming();
    // Seeking: the restart, with the new start position when there is one.
    void RestartWorker(const REFERENCE_TIME* prtNewStart);
    // Codec profile: the WMA profile mode holds (the caller holds m_csStream).
    bool IsWmaProfileMode() const;
    CKvTracksReader* Filter() const;

    char m_szExtension[6];
    BOOL m_bPassThrough;
    BOOL m_bHoldPosition;
    BOOL m_bDiscontinuity;
    REFERENCE_TIME m_rtStreamTime;
    REFERENCE_TIME m_rtPosition;
    REFERENCE_TIME m_rtSampleDuration;
    CWaveFormatEx m_wfxMix;
    CWaveFormatExtensible m_wfxOut;
    std::vector<TrackEntry> m_Tracks;
    BOOL m_bWidestTrackChannels;
    WORD m_wMaxTrackChannels;
    CCritSec m_csStream;
    BOOL m_bLastBuffer;
    BOOL m_bBufferDurationSet;
    DWORD m_dwBufferDuration;
    CMediaType m_mtPassThrough;
    BOOL m_bPassThroughTypeValid;
    int m_nReaderMode;
    float m_fRate;
    BOOL m_bStopRequested;
    int m_cStoppedFills;
    bool m_bSplitWma;

    // The private copy of a sample being split, kept and grown across
    // samples so that splitting allocates nothing once playing.
    BYTE* m_pSplitCopy;
    DWORD m_cbSplitCopy;

    // Start of play and fill, on the worker thread.
    void ChoosePlayRange(IKvTracksReader* pControl, Kv::CRange& range);
    void StartEntries(IKvTracksReader* pControl, const Kv::CRange& range);
    void MarkWmaDownstream(IKvAudioReader* pReader);
    void TearDownReaders();
    HRESULT FillFromReaders(IMediaSample* pSample);

    // The result of the last start of play (worker only, written and read
    // under m_csStream): a fill whose entry lacks a reader or a work buffer
    // fails with it, or with E_UNEXPECTED when the start succeeded.
    HRESULT m_hrStartPlay = S_OK;
    // The last fill answered in the DSS stop state (worker only): the
    // processing loop tells that idle answer from end of data by it, not by
    // a data length that a sample may have kept from an earlier idle fill.
    bool m_bIdleFill = false;
};
