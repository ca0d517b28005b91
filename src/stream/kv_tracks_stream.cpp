// Construction, destruction, interface routing and the small setters of the
// output pin.
#include "stream/kv_tracks_stream.h"

#include "filter/kv_tracks_reader.h"
#include "platform/relaxed.h"
#include "core/extension.h"

#include <cstdlib>
#include <cstring>

// Both bases report through the same phr. m_csStream is a member, constructed after them, so the
// seeking base can only be given its address here, not lock it.
CKvTracksStream::CKvTracksStream(HRESULT* phr, CKvTracksReader* pFilter, LPCWSTR pPinName)
    : CSourceStream(TEXT("Korvane Tracks Reader output pin"), phr, pFilter, pPinName),
      CSourceSeeking(nullptr, static_cast<IPin*>(this), phr, &m_csStream) {}

CKvTracksStream::~CKvTracksStream() {
    {
        CAutoLock lock(&m_csStream);
        ReleaseAllEntries();
    }
    // The split copy is the worker's alone, so it is freed outside the lock; free accepts the null
    // left when nothing was split.
    std::free(m_pSplitCopy);
    m_pSplitCopy = nullptr;
    // m_mtPassThrough frees its format block and object reference itself;
    // the CSourceStream base then removes the pin from the filter.
}

STDMETHODIMP CKvTracksStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IMediaSeeking)) {
        return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
    }
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CKvTracksStream::SetPlaybackRate(float fRate) {
    RelaxedStore(m_fRate, fRate);
    return S_OK;
}

HRESULT CKvTracksStream::SetBufferDuration(DWORD dwMilliseconds) {
    RelaxedStore(m_dwBufferDuration, dwMilliseconds);
    // The flag tells a host's choice of 1000 from the untouched default of the same value.
    RelaxedStore(m_bBufferDurationSet, BOOL(TRUE));
    return S_OK;
}

// Only raises the flag: FillBuffer acts on it for DSS pass-through, answering S_FALSE without
// data.
void CKvTracksStream::RequestStop() {
    RelaxedStore(m_bStopRequested, BOOL(TRUE));
}

void CKvTracksStream::SetDuration(REFERENCE_TIME rtDuration) {
    // The caller holds m_csStream, the seeking part's lock.
    m_rtDuration = rtDuration;
    m_rtStart = 0;
    // With the stop equal to the duration, the fill's cut rounds up and keeps the source's last
    // frame; a duration of 0 means no cut.
    m_rtStop = rtDuration;
}

CKvTracksReader* CKvTracksStream::Filter() const {
    return static_cast<CKvTracksReader*>(m_pFilter);
}

HRESULT CKvTracksStream::QueryControl(void** ppControl) {
    return Filter()->NonDelegatingQueryInterface(IID_IKvTracksReader, ppControl);
}
