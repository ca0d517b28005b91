/*
 * Drives a Media Foundation source with one stream over an IKvTracks object: callers check and
 * change state under m_csSource, and the slow work goes to m_queue. The first description reads
 * the tracks on that queue and keeps the descriptor and duration that Start relies on. Start,
 * Pause and Stop set the state at once, then post work that starts or ends the run and raises the
 * events. Work items take m_csSource themselves, so the code waits for the queue only with that
 * lock free. The tracks pointer has its own lock, m_csTracks.
 */
#include "mf/kv_media_source.h"

#include "mf/kv_scheme_handler.h"
#include "platform/relaxed.h"

#include <cstring>
#include <new>

namespace {

// The fastest rate reported: the source itself has no limit (it fills as
// fast as it is asked), so this only bounds what a session may ask for.
constexpr float kFastestRate = 128.0f;

// The checks that the slowest and the fastest rate share: a forward,
// unthinned rate only; *pflRate is 0 until the caller sets its answer.
HRESULT CheckRateQuery(MFRATE_DIRECTION eDirection, BOOL fThin, float* pflRate) {
    if (pflRate == nullptr) {
        return E_POINTER;
    }
    *pflRate = 0.0f;
    if (eDirection == MFRATE_REVERSE) {
        return MF_E_REVERSE_UNSUPPORTED;
    }
    if (fThin) {
        return MF_E_THINNING_UNSUPPORTED;
    }
    return S_OK;
}

HRESULT QueryTracks(IUnknown* pUnk, void** ppv) {
    return pUnk->QueryInterface(IID_IKvTracks, ppv);
}

// A VT_I8 value owns no memory, so the result needs no PropVariantClear.
PROPVARIANT TimeVariant(REFERENCE_TIME rt) {
    PROPVARIANT var;
    PropVariantInit(&var);
    var.vt = VT_I8;
    var.hVal.QuadPart = rt;
    return var;
}

} // namespace

// A source whose construction failed is still returned, so the caller has to look at *phr as well
// as the pointer. *phr is written only on failure and should hold a success code beforehand.
CUnknown* CALLBACK CKvMediaSource::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) {
    CKvMediaSource* pSource = new (std::nothrow) CKvMediaSource(pUnkOuter, phr);
    if (pSource == nullptr && phr != nullptr) {
        *phr = E_OUTOFMEMORY;
    }
    return pSource;
}

CKvMediaSource::CKvMediaSource(LPUNKNOWN pUnkOuter, HRESULT* phr)
    : CUnknown(TEXT("Korvane Tracks Media Source"), pUnkOuter),
      m_queue(static_cast<IMFMediaSource*>(this)) {
    HRESULT hr = MFCreateEventQueue(&m_pEvents);
    if (SUCCEEDED(hr)) {
        hr = m_queue.Open();
    }
    if (SUCCEEDED(hr)) {
        m_pStream = new (std::nothrow) CKvMediaStream(this, &hr);
        if (m_pStream == nullptr) {
            hr = E_OUTOFMEMORY;
        } else {
            // A CUnknown starts with a count of 0, so the source takes the first reference here;
            // the NonDelegatingRelease in the destructor gives it back. This happens even when the
            // stream's constructor reported a failure through hr, so cleanup is the same in both
            // cases.
            m_pStream->NonDelegatingAddRef();
        }
    }
    if (FAILED(hr) && phr != nullptr) {
        *phr = hr;
    }
}

CKvMediaSource::~CKvMediaSource() {
    // The queue closes before the stream is released, because posted work uses bare pointers to
    // this source and to m_pStream without holding references.
    m_queue.Close();
    if (m_pEvents) {
        m_pEvents->Shutdown();
    }
    if (m_pStream != nullptr) {
        m_pStream->Shutdown();
        m_pStream->NonDelegatingRelease();
        m_pStream = nullptr;
    }
    if (m_pTracks != nullptr) {
        m_pTracks->Release();
    }
    Kv::WipeSecret(m_szPassword, sizeof(m_szPassword));
}

STDMETHODIMP CKvMediaSource::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // Each cast picks the base whose method table matches the requested interface before
    // GetInterface sees it as an IUnknown; one shared cast would hand out the wrong table. The
    // rate interfaces are not answered here but through GetService.
    if (IsEqualIID(riid, IID_IMFMediaSource) || IsEqualIID(riid, IID_IMFMediaEventGenerator)) {
        return GetInterface(static_cast<IMFMediaSource*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IMFGetService)) {
        return GetInterface(static_cast<IMFGetService*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IKvTracksReader)) {
        return GetInterface(static_cast<IKvTracksReader*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IKvCodecProfile)) {
        return GetInterface(static_cast<IKvCodecProfile*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IKvMediaSourceStop)) {
        return GetInterface(static_cast<IKvMediaSourceStop*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IKvTracksScheme)) {
        return GetInterface(static_cast<IKvTracksScheme*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// --- IMFMediaEventGenerator: the queue is used outside the lock (GetEvent
// blocks until an event comes).

IMFMediaEventQueue* CKvMediaSource::EventQueueRef(HRESULT* phr) {
    CAutoLock lock(&m_csSource);
    if (m_bShutdown) {
        *phr = MF_E_SHUTDOWN;
        return nullptr;
    }
    // This reference belongs to the caller. It keeps the queue object alive for a GetEvent that
    // blocks outside the lock, while Shutdown can still take the lock and shut the queue, which
    // ends the wait with an error.
    m_pEvents->AddRef();
    *phr = S_OK;
    return m_pEvents.Get();
}

STDMETHODIMP CKvMediaSource::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
    HRESULT hr = S_OK;
    CComRef<IMFMediaEventQueue> pQueue;
    *&pQueue = EventQueueRef(&hr);
    if (FAILED(hr)) {
        return hr;
    }
    return pQueue->GetEvent(dwFlags, ppEvent);
}

STDMETHODIMP CKvMediaSource::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
    HRESULT hr = S_OK;
    CComRef<IMFMediaEventQueue> pQueue;
    *&pQueue = EventQueueRef(&hr);
    if (FAILED(hr)) {
        return hr;
    }
    return pQueue->BeginGetEvent(pCallback, punkState);
}

STDMETHODIMP CKvMediaSource::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
    HRESULT hr = S_OK;
    CComRef<IMFMediaEventQueue> pQueue;
    *&pQueue = EventQueueRef(&hr);
    if (FAILED(hr)) {
        return hr;
    }
    return pQueue->EndGetEvent(pResult, ppEvent);
}

STDMETHODIMP CKvMediaSource::QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                        HRESULT hrStatus, const PROPVARIANT* pvValue) {
    HRESULT hr = S_OK;
    CComRef<IMFMediaEventQueue> pQueue;
    *&pQueue = EventQueueRef(&hr);
    if (FAILED(hr)) {
        return hr;
    }
    return pQueue->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

// Takes no lock and does not look at m_bShutdown. m_pEvents stays set until the source is
// destroyed, and a queue that has been shut down refuses the event, a result that is dropped here.
void CKvMediaSource::QueueEndOfPresentation() {
    m_pEvents->QueueEventParamVar(MEEndOfPresentation, GUID_NULL, S_OK, nullptr);
}

void CKvMediaSource::QueueError(HRESULT hr) {
    // The failure travels as the event's status; the event has no value.
    m_pEvents->QueueEventParamVar(MEError, GUID_NULL, hr, nullptr);
}

// Puts the serving of sample requests on the work queue, behind the starts and stops already
// posted there. StartWorker calls ServeRequests directly because it already runs on that queue.
void CKvMediaSource::PostServe() {
    CKvMediaStream* pStream = m_pStream;
    m_queue.Post([pStream] { pStream->ServeRequests(); });
}

// --- IMFMediaSource

STDMETHODIMP CKvMediaSource::GetCharacteristics(DWORD* pdwCharacteristics) {
    if (pdwCharacteristics == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csSource);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    *pdwCharacteristics = MFMEDIASOURCE_CAN_SEEK | MFMEDIASOURCE_CAN_PAUSE;
    return S_OK;
}

// The first description reads the engine on the work queue, outside the
// lock; a second caller meanwhile waits for the same queue and finds it
// made.
HRESULT CKvMediaSource::EnsureDescribed() {
    {
        CAutoLock lock(&m_csSource);
        if (m_bShutdown) {
            return MF_E_SHUTDOWN;
        }
        if (m_pPD) {
            return S_OK;
        }
    }
    HRESULT hrDescribe = S_OK;
    CKvMediaStream* pStream = m_pStream; // lives until the source does
    // m_csSource is free here because the work takes it; waiting with it held would deadlock.
    // Capturing hrDescribe by reference relies on this call returning only after the work is done.
    HRESULT hr = m_queue.RunAndWait([this, pStream, &hrDescribe] {
        {
            CAutoLock lock(&m_csSource);
            if (m_pPD || m_bShutdown) {
                return;
            }
        }
        CComRef<IKvTracks> pTracks;
        {
            CAutoLock lock(&m_csTracks);
            if (m_pTracks == nullptr) {
                hrDescribe = E_POINTER; // no tracks object, as the filter says
                return;
            }
            // The extra reference keeps the tracks object alive through Describe, which runs
            // without m_csTracks, even if SetTracks replaces m_pTracks meanwhile.
            m_pTracks->AddRef();
            *&pTracks = m_pTracks;
        }
        hrDescribe = pStream->Describe(pTracks.Get(), static_cast<IKvTracksReader*>(this),
                                       RelaxedLoad(m_lBufferDuration),
                                       RelaxedLoad(m_bBufferDurationSet) != 0);
        if (FAILED(hrDescribe)) {
            return;
        }
        IMFStreamDescriptor* pSD = nullptr;
        hrDescribe = pStream->GetStreamDescriptor(&pSD);
        if (FAILED(hrDescribe)) {
            return;
        }
        CComRef<IMFPresentationDescriptor> pPD;
        hrDescribe = MFCreatePresentationDescriptor(1, &pSD, &pPD);
        // The presentation descriptor holds its own reference to the stream descriptor, so this
        // one is given back whether or not the creation succeeded.
        pSD->Release();
        const REFERENCE_TIME rtDuration = pStream->DurationWorker();
        if (SUCCEEDED(hrDescribe)) {
            // A new presentation descriptor has its streams deselected. Without this, a client
            // passing the descriptor back unchanged would start the source with bSelected false,
            // and no run would begin.
            hrDescribe = pPD->SelectStream(0);
        }
        if (SUCCEEDED(hrDescribe)) {
            hrDescribe = pPD->SetUINT64(MF_PD_DURATION, UINT64(rtDuration));
        }
        if (FAILED(hrDescribe)) {
            return;
        }
        // The duration and the descriptor are published under one lock, so Start, which refuses to
        // go on without m_pPD, can rely on m_rtDuration when it checks the range.
        CAutoLock lock(&m_csSource);
        m_rtDuration = rtDuration;
        pPD->AddRef();
        *&m_pPD = pPD.Get();
    });
    if (FAILED(hr)) {
        return hr;
    }
    return hrDescribe;
}

STDMETHODIMP CKvMediaSource::CreatePresentationDescriptor(IMFPresentationDescriptor** ppPD) {
    if (ppPD == nullptr) {
        return E_POINTER;
    }
    *ppPD = nullptr;
    const HRESULT hr = EnsureDescribed();
    if (FAILED(hr)) {
        return hr;
    }
    CAutoLock lock(&m_csSource);
    // Tested again because a shutdown may have come since EnsureDescribed began: its work then
    // returns early with hrDescribe still S_OK and nothing described. Past this test m_pPD is set,
    // since only Shutdown resets it.
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    // The caller gets a copy, so selecting or deselecting the stream in it leaves the kept
    // descriptor as it was.
    return m_pPD->Clone(ppPD);
}

// Checks the call and the presentation, changes the state at once and
// posts the work: a start from stopped, a seek (a position while started
// or paused) or a restart at a position start a new run; VT_EMPTY while
// paused resumes where the run was, and while started changes nothing.
STDMETHODIMP CKvMediaSource::Start(IMFPresentationDescriptor* pPD, const GUID* pguidTimeFormat,
                                   const PROPVARIANT* pvarStartPosition) {
    if (pPD == nullptr || pvarStartPosition == nullptr) {
        return E_INVALIDARG;
    }
    if (pguidTimeFormat != nullptr && !IsEqualGUID(*pguidTimeFormat, GUID_NULL)) {
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    }
    if (pvarStartPosition->vt != VT_EMPTY && pvarStartPosition->vt != VT_I8) {
        return MF_E_UNSUPPORTED_TIME_FORMAT;
    }
    CAutoLock lock(&m_csSource);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    if (!m_pPD) {
        return MF_E_INVALIDREQUEST; // no presentation was described
    }
    DWORD cStreams = 0;
    HRESULT hr = pPD->GetStreamDescriptorCount(&cStreams);
    if (FAILED(hr)) {
        return hr;
    }
    if (cStreams != 1) {
        return E_INVALIDARG;
    }
    BOOL bSelected = FALSE;
    CComRef<IMFStreamDescriptor> pSD;
    hr = pPD->GetStreamDescriptorByIndex(0, &bSelected, &pSD);
    if (FAILED(hr)) {
        return hr;
    }
    DWORD dwId = 0;
    if (FAILED(pSD->GetStreamIdentifier(&dwId)) || dwId != 0) {
        return E_INVALIDARG;
    }
    const bool bHasPosition = pvarStartPosition->vt == VT_I8;
    const REFERENCE_TIME rtStart = bHasPosition ? pvarStartPosition->hVal.QuadPart : 0;
    // Both ends are allowed: a position equal to the duration is accepted. VT_EMPTY counts as 0
    // here and so passes this test.
    if (rtStart < 0 || rtStart > m_rtDuration) {
        return MF_E_INVALIDREQUEST;
    }
    const State previous = m_state;
    // A VT_I8 position of 10,000,000 (1 s) while started gives bSeek and bNewRun both true.
    // VT_EMPTY from stopped gives a new run at 0 that is no seek. VT_EMPTY while paused gives
    // false for both, and the old run goes on.
    const bool bSeek = bHasPosition && previous != State::Stopped;
    const bool bNewRun = bHasPosition || previous == State::Stopped;
    // Nothing above changes the source, so a refused start leaves the state alone. The work is
    // posted with the lock still held, which keeps the queue's order the same as the order of the
    // state changes when several threads call Start, Pause or Stop.
    m_state = State::Started;
    m_pStream->SetSourceState(CKvMediaStream::SourceState::Started, bSelected != FALSE, bNewRun);
    return m_queue.Post([this, bSelected, bSeek, bHasPosition, bNewRun, rtStart] {
        StartWorker(bSelected != FALSE, bSeek, bHasPosition, bNewRun, rtStart);
    });
}

// Worker: the new run (unless a pause is resumed), then the events: on the
// source MENewStream or MEUpdatedStream, then MESourceStarted or
// MESourceSeeked; on the stream MEStreamStarted or MEStreamSeeked; each
// with the start time; then the requests kept while paused are served.
void CKvMediaSource::StartWorker(bool bSelected, bool bSeek, bool bHasPosition, bool bNewRun,
                                 REFERENCE_TIME rtStart) {
    bool bFirst = false;
    REFERENCE_TIME rtStop = 0;
    {
        CAutoLock lock(&m_csSource);
        if (m_bShutdown) {
            return;
        }
        // The stop position is read when the start is carried out and reaches the stream only
        // through StartRun. A SetStopPosition during a run therefore takes effect with the next
        // new run.
        rtStop = m_bStopPositionSet ? m_rtStopPosition : m_rtDuration;
        bFirst = !m_bNewStreamSent;
        // Marked only when the stream is selected, since only then is a stream event sent below.
        // After a first start with the stream deselected, the next start that selects it still
        // announces MENewStream; later ones send MEUpdatedStream.
        if (bSelected) {
            m_bNewStreamSent = true;
        }
    }
    REFERENCE_TIME rtActual = rtStart;
    // On a resume rtStart is just the 0 that stands for VT_EMPTY, so the real position comes from
    // the stream: if its next sample is at 50,000,000 (5 s), the events carry that time.
    if (!bNewRun) {
        rtActual = m_pStream->NextSampleTime();
    } else if (bSelected) {
        m_pStream->StartRun(static_cast<IKvTracksReader*>(this), rtStart, rtStop);
    }
    PROPVARIANT var = TimeVariant(rtActual);
    PROPVARIANT empty;
    PropVariantInit(&empty);
    // The stream's event goes into its queue first: the two queues are read
    // by separate callbacks, and a consumer that takes the source's event
    // as the end of a seek (Wine's source reader does) must find the stream
    // started by then, not still at the end of the run before.
    if (bSelected) {
        m_pStream->QueueStreamEvent(bSeek ? MEStreamSeeked : MEStreamStarted, &var);
        PROPVARIANT stream;
        PropVariantInit(&stream);
        stream.vt = VT_UNKNOWN;
        // The variant only borrows the pointer, and the queued event takes its own reference.
        // Calling PropVariantClear on it would release a reference that was never added.
        stream.punkVal = static_cast<IMFMediaStream*>(m_pStream);
        m_pEvents->QueueEventParamVar(bFirst ? MENewStream : MEUpdatedStream, GUID_NULL, S_OK,
                                      &stream);
    }
    // Built by hand rather than with QueueEventParamVar because an attribute may have to be added.
    // A start with a position carries it as the event's value; a start with VT_EMPTY carries an
    // empty value and reports the real time in MF_EVENT_SOURCE_ACTUAL_START, for example 0 from
    // stopped.
    CComRef<IMFMediaEvent> pEvent;
    if (SUCCEEDED(MFCreateMediaEvent(bSeek ? MESourceSeeked : MESourceStarted, GUID_NULL, S_OK,
                                     bHasPosition ? &var : &empty, &pEvent))) {
        if (!bHasPosition) {
            pEvent->SetUINT64(MF_EVENT_SOURCE_ACTUAL_START, UINT64(rtActual));
        }
        m_pEvents->QueueEvent(pEvent.Get());
    }
    // Served last, so that the start events are queued before any sample this call delivers.
    if (bSelected) {
        m_pStream->ServeRequests();
    }
}

STDMETHODIMP CKvMediaSource::Pause() {
    CAutoLock lock(&m_csSource);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    if (m_state != State::Started) {
        return MF_E_INVALID_STATE_TRANSITION;
    }
    m_state = State::Paused;
    // Read now and captured, because by the time the work runs a later call may have changed the
    // stream. Handing the same value back to SetSourceState keeps the selection through the pause.
    const bool bActive = m_pStream->IsActive();
    m_pStream->SetSourceState(CKvMediaStream::SourceState::Paused, bActive, false);
    return m_queue.Post([this, bActive] {
        {
            CAutoLock lock(&m_csSource);
            if (m_bShutdown) {
                return;
            }
        }
        if (bActive) {
            m_pStream->QueueStreamEvent(MEStreamPaused, nullptr);
        }
        m_pEvents->QueueEventParamVar(MESourcePaused, GUID_NULL, S_OK, nullptr);
    });
}

STDMETHODIMP CKvMediaSource::Stop() {
    CAutoLock lock(&m_csSource);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    if (!m_pPD) {
        return MF_E_INVALIDREQUEST;
    }
    // Any state may be stopped, even one already stopped, which raises the stop events again. Only
    // a source that was never described is refused.
    m_state = State::Stopped;
    const bool bActive = m_pStream->IsActive();
    m_pStream->SetSourceState(CKvMediaStream::SourceState::Stopped, bActive, false);
    return m_queue.Post([this, bActive] {
        {
            CAutoLock lock(&m_csSource);
            if (m_bShutdown) {
                return;
            }
        }
        // The run ends before the events are queued, so a client that sees MESourceStopped finds
        // the run already over.
        m_pStream->StopRun();
        if (bActive) {
            m_pStream->QueueStreamEvent(MEStreamStopped, nullptr);
        }
        m_pEvents->QueueEventParamVar(MESourceStopped, GUID_NULL, S_OK, nullptr);
    });
}

// The last work on the queue releases the engine's readers, the table and
// the tracks object; then the queues and the stream are shut down.
STDMETHODIMP CKvMediaSource::Shutdown() {
    CKvMediaStream* pStream = nullptr;
    {
        CAutoLock lock(&m_csSource);
        if (m_bShutdown) {
            return MF_E_SHUTDOWN;
        }
        // Set first: a second Shutdown fails at the test above, and start, pause and stop work
        // still waiting in the queue returns without acting. The lock is then dropped, since that
        // work needs it before the queue can reach the release below.
        m_bShutdown = true;
        pStream = m_pStream;
        if (pStream != nullptr) {
            pStream->SetSourceState(CKvMediaStream::SourceState::Stopped, false, false);
        }
    }
    // The engine's last calls (the readers' Stop and every Release) on the
    // queue, after whatever work is still queued.
    m_queue.RunAndWait([this, pStream] {
        if (pStream != nullptr) {
            pStream->ReleaseEngine();
        }
        IKvTracks* pTracks = nullptr;
        {
            CAutoLock lock(&m_csTracks);
            // The pointer is taken out under m_csTracks but released outside it, so that whatever
            // the object does in its last Release runs without the lock.
            pTracks = m_pTracks;
            m_pTracks = nullptr;
        }
        if (pTracks != nullptr) {
            pTracks->Release();
        }
    });
    m_queue.Close();
    m_pEvents->Shutdown();
    if (pStream != nullptr) {
        pStream->Shutdown();
    }
    CAutoLock lock(&m_csSource);
    // Reset only after the queue is closed: description work that was already running when
    // m_bShutdown was set may still have stored a descriptor.
    m_pPD.Reset();
    return S_OK;
}

// --- IMFGetService, IMFRateSupport, IMFRateControl

STDMETHODIMP CKvMediaSource::GetService(REFGUID guidService, REFIID riid, LPVOID* ppvObject) {
    if (ppvObject == nullptr) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    {
        CAutoLock lock(&m_csSource);
        if (m_bShutdown) {
            return MF_E_SHUTDOWN;
        }
    }
    if (!IsEqualGUID(guidService, MF_RATE_CONTROL_SERVICE)) {
        return MF_E_UNSUPPORTED_SERVICE;
    }
    if (IsEqualIID(riid, IID_IMFRateSupport)) {
        return GetInterface(static_cast<IMFRateSupport*>(this), ppvObject);
    }
    if (IsEqualIID(riid, IID_IMFRateControl)) {
        return GetInterface(static_cast<IMFRateControl*>(this), ppvObject);
    }
    return E_NOINTERFACE;
}

STDMETHODIMP CKvMediaSource::GetSlowestRate(MFRATE_DIRECTION eDirection, BOOL fThin,
                                            float* pflRate) {
    // The 0 that CheckRateQuery stores is itself the answer: there is no lower limit above zero.
    return CheckRateQuery(eDirection, fThin, pflRate);
}

STDMETHODIMP CKvMediaSource::GetFastestRate(MFRATE_DIRECTION eDirection, BOOL fThin,
                                            float* pflRate) {
    const HRESULT hr = CheckRateQuery(eDirection, fThin, pflRate);
    if (FAILED(hr)) {
        return hr;
    }
    *pflRate = kFastestRate;
    return S_OK;
}

STDMETHODIMP CKvMediaSource::IsRateSupported(BOOL fThin, float flRate,
                                             float* pflNearestSupportedRate) {
    // The nearest rate starts as the requested one and is corrected where a limit applies: 200
    // gives 128 with MF_E_UNSUPPORTED_RATE, and -1 gives 0 with MF_E_REVERSE_UNSUPPORTED. 128
    // itself is accepted. A refusal for thinning leaves the requested rate in place.
    if (pflNearestSupportedRate != nullptr) {
        *pflNearestSupportedRate = flRate;
    }
    if (flRate < 0.0f) {
        if (pflNearestSupportedRate != nullptr) {
            *pflNearestSupportedRate = 0.0f;
        }
        return MF_E_REVERSE_UNSUPPORTED;
    }
    if (fThin) {
        return MF_E_THINNING_UNSUPPORTED;
    }
    if (flRate > kFastestRate) {
        if (pflNearestSupportedRate != nullptr) {
            *pflNearestSupportedRate = kFastestRate;
        }
        return MF_E_UNSUPPORTED_RATE;
    }
    return S_OK;
}

// The rate is the presentation clock's business: the source keeps it and
// says so with MESourceRateChanged; its times stay positions.
STDMETHODIMP CKvMediaSource::SetRate(BOOL fThin, float flRate) {
    const HRESULT hr = IsRateSupported(fThin, flRate, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    CAutoLock lock(&m_csSource);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    // Stored and posted under the same lock, so the MESourceRateChanged events come in the order
    // in which the rates were set. This rate is not passed to the stream; SetPlaybackRate does
    // that, and GetRate does not report what was given there.
    m_flRate = flRate;
    return m_queue.Post([this, flRate] {
        PROPVARIANT var;
        PropVariantInit(&var);
        var.vt = VT_R4;
        var.fltVal = flRate;
        m_pEvents->QueueEventParamVar(MESourceRateChanged, GUID_NULL, S_OK, &var);
    });
}

STDMETHODIMP CKvMediaSource::GetRate(BOOL* pfThin, float* pflRate) {
    if (pflRate == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csSource);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    if (pfThin != nullptr) {
        *pfThin = FALSE;
    }
    *pflRate = m_flRate;
    return S_OK;
}

// --- IKvTracksReader: the filter's properties and meanings.

STDMETHODIMP CKvMediaSource::SetTracks(IUnknown* pUnk) {
    // Null changes nothing: the tracks object set before stays.
    if (pUnk == nullptr) {
        return S_FALSE;
    }
    {
        CAutoLock lock(&m_csSource);
        if (m_bShutdown) {
            return MF_E_SHUTDOWN;
        }
    }
    IKvTracks* pOld = nullptr;
    HRESULT hr = S_OK;
    {
        CAutoLock lock(&m_csTracks);
        pOld = m_pTracks;
        // The old object is given up even if the query fails, which leaves the source without
        // tracks. Once a description exists EnsureDescribed does not read m_pTracks again, so an
        // object set later does not change the descriptor.
        m_pTracks = nullptr;
        hr = QueryTracks(pUnk, reinterpret_cast<void**>(&m_pTracks));
        if (FAILED(hr)) {
            m_pTracks = nullptr;
        }
    }
    if (pOld != nullptr) {
        pOld->Release();
    }
    return hr;
}

STDMETHODIMP CKvMediaSource::GetTracks(void** ppTracks) {
    if (ppTracks == nullptr) {
        return E_POINTER;
    }
    *ppTracks = nullptr;
    CAutoLock lock(&m_csTracks);
    if (m_pTracks == nullptr) {
        return E_POINTER;
    }
    // The query gives the caller a reference of its own, which stays valid when SetTracks or
    // Shutdown drops the source's.
    return QueryTracks(m_pTracks, ppTracks);
}

STDMETHODIMP CKvMediaSource::SetPassword(const char* pszPassword) {
    return Kv::KeepPassword(m_szPassword, pszPassword);
}

STDMETHODIMP CKvMediaSource::RequestStop() {
    // Goes straight to the stream rather than through m_queue, so the request does not wait behind
    // the work it may be meant to cut short. m_pStream is null here only if construction failed.
    if (m_pStream != nullptr) {
        m_pStream->RequestStop();
    }
    return S_OK;
}

STDMETHODIMP CKvMediaSource::SetPlaybackRate(float fRate) {
    if (m_pStream != nullptr) {
        m_pStream->SetPlaybackRate(fRate);
    }
    return S_OK;
}

STDMETHODIMP CKvMediaSource::SetBufferDuration(LONG lMilliseconds) {
    RelaxedStore(m_lBufferDuration, lMilliseconds);
    // The flag lets Describe tell a duration of 0 that was asked for from one never set. Both
    // values are read when the description is made, so a later change does not alter an existing
    // one.
    RelaxedStore(m_bBufferDurationSet, LONG(1));
    return S_OK;
}

// The property macro takes a tracing macro as its last argument; this one expands to nothing.
#define KV_NO_TRACE(Name, lValue)
KV_DEFINE_READER_PROPERTIES(CKvMediaSource, m_props, KV_NO_TRACE)
#undef KV_NO_TRACE

// --- IKvCodecProfile: on the work queue, while stopped.

template <class Work> HRESULT CKvMediaSource::RunProfileWork(Work work) {
    // The profile calls work on a described stream, so a first call may trigger the whole
    // description. Its E_POINTER, the result when no tracks object is set, is turned into
    // E_NOTIMPL for the caller.
    HRESULT hr = EnsureDescribed();
    if (FAILED(hr)) {
        return hr == E_POINTER ? E_NOTIMPL : hr;
    }
    {
        CAutoLock lock(&m_csSource);
        if (m_state != State::Stopped) {
            return MF_E_INVALIDREQUEST;
        }
    }
    HRESULT hrProfile = E_NOTIMPL;
    CKvMediaStream* pStream = m_pStream;
    // The references to work and hrProfile stay valid because the call waits. A failure of the
    // queue itself takes precedence over the profile's result.
    hr = m_queue.RunAndWait([pStream, &work, &hrProfile] { hrProfile = work(pStream); });
    return FAILED(hr) ? hr : hrProfile;
}

STDMETHODIMP CKvMediaSource::SetCodecProfile(void* pProfile) {
    return RunProfileWork(
        [pProfile](CKvMediaStream* pStream) { return pStream->SetCodecProfileWorker(pProfile); });
}

STDMETHODIMP CKvMediaSource::GetCodecProfile(void* pOut, void* pParam) {
    // Tested before RunProfileWork, so a null pOut does not set off a description. pParam is
    // passed on unchecked.
    if (pOut == nullptr) {
        return E_POINTER;
    }
    return RunProfileWork([pOut, pParam](CKvMediaStream* pStream) {
        return pStream->GetCodecProfileWorker(pOut, pParam);
    });
}

// --- IKvMediaSourceStop

STDMETHODIMP CKvMediaSource::SetStopPosition(LONGLONG rtStop) {
    if (rtStop < 0) {
        return E_INVALIDARG;
    }
    CAutoLock lock(&m_csSource);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    // Only negative values are refused, since the duration may not be known yet; StartWorker
    // passes the value on as it is, even when it lies past the end.
    m_rtStopPosition = rtStop;
    m_bStopPositionSet = true;
    return S_OK;
}

STDMETHODIMP CKvMediaSource::GetStopPosition(LONGLONG* prtStop) {
    if (prtStop == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csSource);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    *prtStop = m_bStopPositionSet ? m_rtStopPosition : m_rtDuration;
    return S_OK;
}

// --- IKvTracksScheme (the module's registry: kv_scheme_handler.cpp)

STDMETHODIMP CKvMediaSource::PublishTracks(LPCWSTR pszName, IUnknown* pTracks) {
    return KvPublishTracks(pszName, pTracks);
}

STDMETHODIMP CKvMediaSource::WithdrawTracks(LPCWSTR pszName) {
    return KvWithdrawTracks(pszName);
}

STDMETHODIMP CKvMediaSource::GetSchemeHandlerActivate(IMFActivate** ppActivate) {
    return KvCreateSchemeHandlerActivate(ppActivate);
}
