// CKvMediaSource: the Korvane Tracks Media Source, a Media Foundation media
// source over the host's track engine with one stream (CKvMediaStream).
//
// State machine (m_state, under m_csSource), as the callers see it: each
// Start, Pause and Stop checks and changes the state at once on the
// caller's thread and posts its work (engine calls, events) to the serial
// queue, so that the work runs in the order the calls were made:
//   Stopped --Start--> Started --Pause--> Paused --Start--> Started
//   any --Stop--> Stopped; Pause from anything but Started:
//   MF_E_INVALID_STATE_TRANSITION; any --Shutdown--> shut down (every
//   method MF_E_SHUTDOWN).
//
// Lock map: m_csSource guards the state, the descriptor and the stop
// position; the stream's own lock (CKvMediaStream::m_csStream) its request
// queue and its copy of the state, taken after m_csSource; m_csTracks guards
// m_pTracks only, taken after m_csSource. None is held across an engine
// call, a wait for the work queue or an event queue's GetEvent. The serial
// queue's own lock is a leaf.
//
// Threads: every interface method from any thread; the operations on the
// source's work queue (CSerialQueue).
#pragma once

#include "core/reader_properties.h"
#include "frame/unknown.h"
#include "mf/kv_media_stream.h"
#include "mf/mf_sdk.h"
#include "mf/serial_queue.h"
#include "platform/com_ref.h"

#include <KvTrksRd/KvTrksMf.h>
#include <KvTrksRd/KvTrksRd.h>

class CKvMediaSource : public CUnknown,
                       public IMFMediaSource,
                       public IMFGetService,
                       public IMFRateSupport,
                       public IMFRateControl,
                       public IKvTracksReader,
                       public IKvCodecProfile,
                       public IKvMediaSourceStop,
                       public IKvTracksScheme {
public:
    // The factory template's creation function.
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMFMediaEventGenerator
    STDMETHODIMP GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
    STDMETHODIMP EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
    STDMETHODIMP QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                            const PROPVARIANT* pvValue) override;
    // IMFMediaSource
    STDMETHODIMP GetCharacteristics(DWORD* pdwCharacteristics) override;
    STDMETHODIMP CreatePresentationDescriptor(IMFPresentationDescriptor** ppPD) override;
    STDMETHODIMP Start(IMFPresentationDescriptor* pPD, const GUID* pguidTimeFormat,
                       const PROPVARIANT* pvarStartPosition) override;
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Shutdown() override;

    // IMFGetService
    STDMETHODIMP GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) override;
    // IMFRateSupport: forward only, no thinning.
    STDMETHODIMP GetSlowestRate(MFRATE_DIRECTION eDirection, BOOL fThin, float* pflRate) override;
    STDMETHODIMP GetFastestRate(MFRATE_DIRECTION eDirection, BOOL fThin, float* pflRate) override;
    STDMETHODIMP IsRateSupported(BOOL fThin, float flRate, float* pflNearestSupportedRate) override;
    // IMFRateControl
    STDMETHODIMP SetRate(BOOL fThin, float flRate) override;
    STDMETHODIMP GetRate(BOOL* pfThin, float* pflRate) override;

    // IKvTracksReader
    STDMETHODIMP SetTracks(IUnknown* pUnk) override;
    STDMETHODIMP_(void) SetWidestTrackChannels(LONG lValue) override;
    STDMETHODIMP_(void) SetReserved1(LONG lValue) override;
    STDMETHODIMP_(void) SetReserved2(LONG lValue) override;
    STDMETHODIMP_(void) SetPlaySelection(LONG lValue) override;
    STDMETHODIMP_(void) SetStrictTrackState(LONG lValue) override;
    STDMETHODIMP_(void) SetReserved3(LONG lValue) override;
    STDMETHODIMP RequestStop() override;
    STDMETHODIMP GetTracks(void** ppTracks) override;
    STDMETHODIMP SetPassword(const char* pszPassword) override;
    STDMETHODIMP SetPlaybackRate(float fRate) override;
    STDMETHODIMP_(LONG) GetWidestTrackChannels() override;
    STDMETHODIMP_(LONG) GetReserved1() override;
    STDMETHODIMP_(LONG) GetReserved2() override;
    STDMETHODIMP_(LONG) GetPlaySelection() override;
    STDMETHODIMP_(LONG) GetStrictTrackState() override;
    STDMETHODIMP_(LONG) GetReserved3() override;
    STDMETHODIMP SetBufferDuration(LONG lMilliseconds) override;
    STDMETHODIMP_(void) SetPlayFromPosition(LONG lValue) override;
    STDMETHODIMP_(LONG) GetPlayFromPosition() override;
    STDMETHODIMP_(void) SetReaderParameter(LONG lValue) override;
    STDMETHODIMP_(LONG) GetReaderParameter() override;

    // IKvCodecProfile
    STDMETHODIMP SetCodecProfile(void* pProfile) override;
    STDMETHODIMP GetCodecProfile(void* pOut, void* pParam) override;

    // IKvMediaSourceStop
    STDMETHODIMP SetStopPosition(LONGLONG rtStop) override;
    STDMETHODIMP GetStopPosition(LONGLONG* prtStop) override;

    // IKvTracksScheme
    STDMETHODIMP PublishTracks(LPCWSTR pszName, IUnknown* pTracks) override;
    STDMETHODIMP WithdrawTracks(LPCWSTR pszName) override;
    STDMETHODIMP GetSchemeHandlerActivate(IMFActivate** ppActivate) override;

    // For the stream: whether it may serve requests now (m_csSource held).
    bool IsStartedLocked() const { return m_state == State::Started; }
    bool IsStoppedLocked() const { return m_state == State::Stopped; }
    bool IsShutdownLocked() const { return m_bShutdown; }
    // The stream's end of the presentation, and a failed run (worker).
    void QueueEndOfPresentation();
    void QueueError(HRESULT hr);
    // Posts the stream's request service.
    void PostServe();

private:
    enum class State { Stopped, Paused, Started };

    explicit CKvMediaSource(LPUNKNOWN pUnkOuter, HRESULT* phr);
    ~CKvMediaSource() override;

    // The descriptor, made on the work queue the first time it is needed.
    HRESULT EnsureDescribed();
    // Worker: the events and the run of one Start.
    void StartWorker(bool bSelected, bool bSeek, bool bHasPosition, bool bNewRun,
                     REFERENCE_TIME rtStart);
    IMFMediaEventQueue* EventQueueRef(HRESULT* phr);
    // A codec-profile call: the description made, then work(m_pStream) on
    // the work queue while stopped; its result, or why it could not run.
    template <class Work> HRESULT RunProfileWork(Work work);

    CCritSec m_csSource;
    State m_state = State::Stopped;           // m_csSource
    bool m_bShutdown = false;                 // m_csSource
    bool m_bNewStreamSent = false;            // m_csSource: MENewStream was sent
    CComRef<IMFMediaEventQueue> m_pEvents;    // m_csSource (the pointer)
    CComRef<IMFPresentationDescriptor> m_pPD; // m_csSource; made once
    // Made with the source, counted, released at its destruction; the
    // pointer itself never changes while the source lives.
    CKvMediaStream* m_pStream = nullptr;
    REFERENCE_TIME m_rtDuration = 0;     // m_csSource; from the description
    REFERENCE_TIME m_rtStopPosition = 0; // m_csSource
    bool m_bStopPositionSet = false;     // m_csSource
    float m_flRate = 1.0f;               // m_csSource
    CSerialQueue m_queue;

    // The host's properties, as the filter keeps them: relaxed whole values.
    Kv::CReaderProperties m_props;
    LONG m_lBufferDuration = 0;
    LONG m_bBufferDurationSet = 0;
    // A secret: wiped when replaced and at destruction.
    char m_szPassword[Kv::kPasswordBufferSize] = {};

    CCritSec m_csTracks;
    IKvTracks* m_pTracks = nullptr; // counted; m_csTracks
};
