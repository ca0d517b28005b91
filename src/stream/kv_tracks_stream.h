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
    void ReleaseAllEntries();

    // Playback.
    HRESULT DeliverSplit(IMediaSample* pSample, LONG cbData);
    HRESULT AbortRun(HRESULT hr);
    void RestartStreaming();
    // Seeking: the restart, with the new start position when there is one.
    void RestartWorker(const REFERENCE_TIME* prtNewStart);
    // Codec profile: the WMA profile mode holds (the caller holds m_csStream).
    bool IsWmaProfileMode() const;
    // A passed-through source of DSS or WMA data (by its extension); read
    // where m_bPassThrough and m_szExtension may be read.
    bool IsDssPassThrough() const;
    bool IsWmaPassThrough() const;
    CKvTracksReader* Filter() const;

    // Start of play and fill, on the worker thread. ChoosePlayRange: true
    // when the range starts at the seek position (PlayFromPosition).
    bool ChoosePlayRange(IKvTracksReader* pControl, Kv::CRange& range);
    void StartEntries(IKvTracksReader* pControl, const Kv::CRange& range);
    void MarkWmaDownstream(IKvAudioReader* pReader);
    void TearDownReaders();
    HRESULT FillFromReaders(IMediaSample* pSample);
    // A call into the engine on the worker, passed through as EngineResult
    // does; a failure's trace line also says where the run stands: the
    // stream time, the frame position (m_llCutFrame) and the reader's
    // serial.
    HRESULT RunEngineResult(HRESULT hr, const char* pszCall, const TrackEntry& entry) const;
    // The entry's new reader gets the next serial.
    void NumberReader(TrackEntry& entry);

    // Re-entrant; also the seeking part's lock (m_pLock).
    CCritSec m_csStream;

    // Guarded by m_csStream. The table and the source's picture are rebuilt
    // only while there is no worker (GetMediaType answers from them while
    // there is one), so the processing loop reads m_bPassThrough,
    // m_szExtension and m_wfxOut without the lock.
    std::vector<TrackEntry> m_Tracks;
    CWaveFormatEx m_wfxMix;         // the engine's mix: every counted track's channels
    CWaveFormatExtensible m_wfxOut; // the output format offered downstream
    BOOL m_bWidestTrackChannels = FALSE;
    WORD m_wMaxTrackChannels = 0; // the widest counted track's channels
    CMediaType m_mtPassThrough;   // the coded type the reader described
    BOOL m_bPassThroughTypeValid = FALSE;
    DWORD m_dwReadersMade = 0;  // readers made so far, for their serials
    char m_szExtension[6] = {}; // the coded source's extension, terminated
    BOOL m_bPassThrough = FALSE;
    int m_nReaderMode = KV_READER_MODE_PCM;
    BOOL m_bLastBuffer = FALSE; // the read that ends at the stop is asked for
    REFERENCE_TIME m_rtSampleDuration = 0;
    BOOL m_bDiscontinuity = TRUE; // the next sample is marked a discontinuity
    // The replacement count (m_lSourceGeneration) that the coded type and
    // the reader mode were last checked against, by a setup that got as
    // far as the extension.
    LONG m_lSourceSeen = 0;

    // Written under the filter's state lock and m_csStream, only while there
    // is no worker (SetCodecProfile); the processing loop reads it without a
    // lock. WMA samples are split until a codec profile is set.
    bool m_bSplitWma = true;

    // Worker stopped: written by the worker (start of play, fill under
    // m_csStream) and by ChangeStart only between CMD_STOP and CMD_RUN, with
    // whole (relaxed) stores; GetCurrentPosition reads m_rtPosition under
    // m_csStream with RelaxedLoad.
    REFERENCE_TIME m_rtStreamTime = 0; // the next sample's time before the seeking rate
    REFERENCE_TIME m_rtPosition = 0;   // the next sample's media position

    // Relaxed atomic: single 32-bit values that host threads store without a
    // lock (RelaxedLoad / RelaxedStore).
    float m_fRate = 1.0f; // playback rate; the fill reads it
    DWORD m_dwBufferDuration = 1000;
    BOOL m_bBufferDurationSet = FALSE;
    BOOL m_bStopRequested = FALSE;
    BOOL m_bHoldPosition = FALSE; // while set, the fill does not advance the position

    // Interlocked: counts the filter's SetTracks calls, each one counted on
    // a host thread after it stored the new object.
    volatile LONG m_lSourceGeneration = 0;

    // Worker only (the start of play and the fill, under m_csStream): where
    // the run's next sample lies on the timeline the stop is measured on.
    // A run from the seek position counts from it (the seek start, or 0
    // for a start before the source); a run of the range PlaySelection or
    // the tracks choose (PlayFromPosition 0) counts from that range's
    // beginning, 0, whatever the seek start, which only GetCurrentPosition
    // (m_rtPosition) reports. Coded pass-through measures the stop in time
    // from m_rtCutPosition (100 ns); uncompressed output counts whole output
    // frames from m_llCutFrame to the stop's frame. Both advance with the
    // positions, held with them.
    REFERENCE_TIME m_rtCutPosition = 0;
    int64_t m_llCutFrame = 0;

    // Worker only.
    // Fills answered in the DSS stop state; stored whole (RelaxedStore) so
    // that it can be watched.
    int m_cStoppedFills = 0;
    // The private copy of a sample being split, kept and grown across
    // samples so that splitting allocates nothing once playing.
    BYTE* m_pSplitCopy = nullptr;
    DWORD m_cbSplitCopy = 0;
    // The result of the last start of play (written and read under
    // m_csStream): a fill whose entry lacks a reader or a work buffer fails
    // with it, or with E_UNEXPECTED when the start succeeded.
    HRESULT m_hrStartPlay = S_OK;
    // The seeking rate the last fill's stamps were divided by: the pieces of
    // a split sample are stamped with it (the seeking part may change
    // m_dRateSeeking meanwhile; a restart follows).
    double m_dStampRate = 1.0;
    // The last fill answered in the DSS stop state: the processing loop
    // tells that idle answer from end of data by it, not by a data length
    // that a sample may have kept from an earlier idle fill.
    bool m_bIdleFill = false;
};
