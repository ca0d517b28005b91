// CKvMediaStream: the media source's one stream (id 0), the second front
// end of the playback core. It turns each sample request into a fill of a
// sample of the filter's negotiated size, cut into the filter's pieces, one
// IMFSample each, stamped with media positions.
//
// Lock map: m_csStream guards the request queue and the flags marked so;
// the source takes it after its own lock (never the other way round), and
// it is never held across a call into the engine or into an event queue's
// blocking GetEvent.
//
// Worker rule: everything of the playback core (the base class) and the
// members marked "worker" are touched only by the source's serial work
// queue, one operation at a time, so they need no lock. The host's setters
// (the rate, the stop request) store relaxed values.
//
// Threads: RequestSample and the event generator from any thread; the
// worker methods from the source's work queue only.
#pragma once

#include "core/playback_core.h"
#include "platform/critsec.h"
#include "frame/unknown.h"
#include "mf/mf_sdk.h"
#include "platform/com_ref.h"

#include <deque>
#include <vector>

class CKvMediaSource;

class CKvMediaStream : public CUnknown, public IMFMediaStream, public Kv::CPlaybackCore {
public:
    CKvMediaStream(CKvMediaSource* pSource, HRESULT* phr);
    ~CKvMediaStream() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMFMediaEventGenerator
    STDMETHODIMP GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
    STDMETHODIMP EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
    STDMETHODIMP QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                            const PROPVARIANT* pvValue) override;
    // IMFMediaStream
    STDMETHODIMP GetMediaSource(IMFMediaSource** ppMediaSource) override;
    STDMETHODIMP GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) override;
    STDMETHODIMP RequestSample(IUnknown* pToken) override;

    // The source's side, called under the source's lock.
    enum class SourceState { Stopped, Paused, Started };
    // bNewRun: a start or seek, after which requests are taken again.
    void SetSourceState(SourceState state, bool bActive, bool bNewRun);
    bool IsActive();
    // A stop drops the requests.
    void DropRequests();
    // The stream forgets its source and shuts its queue: no method works
    // after.
    void Shutdown();
    // Worker: the time of the next sample a resumed run delivers.
    REFERENCE_TIME NextSampleTime();

    // Setters of the host's properties, any thread.
    void SetPlaybackRate(float fRate);
    void RequestStop();

    // Worker. The picture of the source and the descriptor: the engine's
    // format, the table, the output format or the coded type, the sample
    // size. Called once, before any run.
    HRESULT Describe(IKvTracks* pTracks, IKvTracksReader* pControl, LONG lBufferMs,
                     bool bBufferSet);
    REFERENCE_TIME DurationWorker() const { return m_rtDuration; }
    // A run from rtStart to rtStop (the end of the source when 0).
    void StartRun(IKvTracksReader* pControl, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop);
    // Answers the queued requests while the source is started.
    void ServeRequests();
    // Drops the pieces made for the stopped run.
    void StopRun();
    // Releases every reader and the table, and the sample pool (Shutdown).
    void ReleaseEngine() {
        ReleaseAllEntries();
        m_pool.clear();
    }
    // The codec profile: the first entry's new reader takes the profile.
    HRESULT SetCodecProfileWorker(void* pProfile);
    HRESULT GetCodecProfileWorker(void* pOut, void* pParam);
    // The events of a start, a pause and a stop.
    void QueueStreamEvent(MediaEventType met, const PROPVARIANT* pvValue);

private:
    class CSampleTarget;

    // One sample of the pool with its one buffer of m_cbSample bytes. The
    // pool holds a reference to each; a sample is free again once the pool's
    // references are the only ones left (the consumer and every queue have
    // released it, and its buffer is still the sample's own and held by no
    // one else).
    struct PooledSample {
        CComRef<IMFSample> pSample;
        CComRef<IMFMediaBuffer> pBuffer;
    };
    // Made together when a run takes its first sample: the reader's queue,
    // an event not yet released and the consumer's hand hold a few at once,
    // so that growing one at a time would make samples at random moments
    // of the run.
    static constexpr size_t kPoolStart = 8;
    static constexpr size_t kPoolMax = 32; // beyond, a piece gets a sample of its own

    // Worker: a free sample of the pool, a new one added to it, or past
    // kPoolMax one outside it; its buffer holds at least cb bytes.
    HRESULT TakeSample(DWORD cb, IMFSample** ppSample, IMFMediaBuffer** ppBuffer);
    // Worker: the bytes of the longest piece MakePieces makes.
    DWORD PieceCapacity() const;

    // Worker: the next sample, S_FALSE at the end of the stream.
    HRESULT NextSample(IMFSample** ppSample);
    HRESULT MakePieces(const BYTE* pData, DWORD cbData, REFERENCE_TIME rtStart,
                       REFERENCE_TIME rtStop, bool bSyncPoint, bool bDiscontinuity);
    HRESULT MakeSample(const BYTE* pData, DWORD cb, REFERENCE_TIME rtStart, REFERENCE_TIME rtStop,
                       bool bSyncPoint, bool bDiscontinuity);
    HRESULT BuildMediaType(IKvTracks* pTracks, IMFMediaType** ppType);

    void DropRequestsLocked();

    CCritSec m_csStream;
    CKvMediaSource* m_pSource; // not counted (the source owns us); null after Shutdown; m_csStream
    CComRef<IMFMediaEventQueue> m_pEvents; // made at construction; its methods are free-threaded
    CComRef<IMFStreamDescriptor> m_pSD;    // m_csStream; written once by Describe

    // m_csStream.
    std::deque<IUnknown*> m_requests;                 // counted tokens (null allowed), oldest first
    SourceState m_sourceState = SourceState::Stopped; // the source's, copied
    bool m_bActive = false;                           // selected in the running presentation
    bool m_bEndOfStream = false;                      // MEEndOfStream sent for this run
    bool m_bShutdown = false;

    // Worker.
    std::deque<CComRef<IMFSample>> m_pieces; // made by the last fill, not yet asked for
    std::vector<PooledSample> m_pool;        // samples lent out or free again
    size_t m_iPoolNext = 0;                  // where the search for a free one starts
    std::vector<BYTE> m_fill;                // the sample a fill writes
    DWORD m_cbSample = 0;                    // the filter's negotiated sample size
    uint32_t m_cbCodedSample = 0;            // the coded type's sample size
    REFERENCE_TIME m_rtDuration = 0;
    REFERENCE_TIME m_rtRunStop = 0;    // the stop of this run
    REFERENCE_TIME m_rtTimeOffset = 0; // the time of the run's start frame
    bool m_bSplitWma = true;           // WMA samples are split until a profile is set
};
