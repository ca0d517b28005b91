#include "frame/source.h"

#include "frame/sourcestream.h"

#include <new>

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* /*phr*/)
    : CSource(pName, lpunk, clsid) {}

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid), m_iPins(0), m_paStreams(nullptr) {}

// Each stream's destructor takes itself out of the array (RemovePin), so the
// last entry is deleted until none is left.
CSource::~CSource() {
    while (m_iPins != 0) {
        const int iPinsBefore = m_iPins;
        delete m_paStreams[m_iPins - 1];
        if (m_iPins == iPinsBefore) {
            // A stream that did not remove itself: drop it from the count.
            m_iPins--;
        }
    }
    delete[] m_paStreams;
    m_paStreams = nullptr;
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= m_iPins) {
        return nullptr;
    }
    return m_paStreams[n];
}

// A derived filter's constructor may have allocated m_paStreams itself
// (new CSourceStream*[1]) before creating its stream; the array is replaced
// by a larger copy here either way.
HRESULT CSource::AddPin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    CSourceStream** paStreams = new (std::nothrow) CSourceStream*[m_iPins + 1];
    if (paStreams == nullptr) {
        return E_OUTOFMEMORY;
    }
    for (int i = 0; i < m_iPins; i++) {
        paStreams[i] = m_paStreams[i];
    }
    paStreams[m_iPins] = pStream;
    delete[] m_paStreams;
    m_paStreams = paStreams;
    m_iPins++;
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    for (int i = 0; i < m_iPins; i++) {
        if (m_paStreams[i] != pStream) {
            continue;
        }
        for (int j = i + 1; j < m_iPins; j++) {
            m_paStreams[j - 1] = m_paStreams[j];
        }
        m_iPins--;
        if (m_iPins == 0) {
            delete[] m_paStreams;
            m_paStreams = nullptr;
        }
        IncrementPinVersion();
        return S_OK;
    }
    return S_FALSE;
}
