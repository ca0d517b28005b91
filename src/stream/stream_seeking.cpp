// Seeking and rate: the seeking overrides and the restart of streaming.
#include "stream/kv_tracks_stream.h"

STDMETHODIMP CKvTracksStream::GetDuration(LONGLONG* pDuration) {
    return CSourceSeeking::GetDuration(pDuration);
}

STDMETHODIMP CKvTracksStream::GetCurrentPosition(LONGLONG* pCurrent) {
    return CSourceSeeking::GetCurrentPosition(pCurrent);
}

STDMETHODIMP CKvTracksStream::SetRate(double dRate) {
    return CSourceSeeking::SetRate(dRate);
}

HRESULT CKvTracksStream::ChangeStart() {
    return S_OK;
}

HRESULT CKvTracksStream::ChangeStop() {
    return S_OK;
}

HRESULT CKvTracksStream::ChangeRate() {
    return S_OK;
}

void CKvTracksStream::RestartStreaming() {}
