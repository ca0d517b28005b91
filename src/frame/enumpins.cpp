/*
 * Hands out a filter's pins by index, up to a pin count taken together with the pin version. The
 * constructor and Reset take that pair under the filter's lock, and Next holds the same lock while
 * it checks the version and fetches pins. A clone copies the pair from its original instead of
 * asking the filter.
 */
#include "frame/enumpins.h"

#include "frame/basepin.h"

#include <new>

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : CUnknown(TEXT("Pin enumerator"), nullptr), m_Position(0), m_PinCount(0), m_Version(0),
      m_pFilter(pFilter) {
    m_pFilter->AddRef();
    if (pEnumPins != nullptr) {
        m_Position = pEnumPins->m_Position;
        m_PinCount = pEnumPins->m_PinCount;
        m_Version = pEnumPins->m_Version;
    } else {
        // Count and version must describe the same pin list, so both are read under one lock.
        CAutoLock lock(m_pFilter->m_pLock);
        m_PinCount = m_pFilter->GetPinCount();
        m_Version = m_pFilter->GetPinVersion();
    }
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

STDMETHODIMP CEnumPins::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IEnumPins)) {
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

BOOL CEnumPins::AreWeOutOfSync() const {
    return m_pFilter->GetPinVersion() != m_Version;
}

// pcFetched may be null only when one pin is asked for. On S_FALSE the pins
// that did come are still handed out.
STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (ppPins == nullptr) {
        return E_POINTER;
    }
    if (pcFetched != nullptr) {
        *pcFetched = 0;
    } else if (cPins > 1) {
        return E_INVALIDARG;
    }
    // Held across the version check and the loop, so that code changing the pins under this lock
    // cannot alter the list between them.
    CAutoLock lock(m_pFilter->m_pLock);
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    ULONG cFetched = 0;
    while (cFetched < cPins && m_Position < m_PinCount) {
        CBasePin* pPin = m_pFilter->GetPin(m_Position++);
        // An index without a pin is passed over: the position has already moved on, but nothing is
        // counted as fetched.
        if (pPin == nullptr) {
            continue;
        }
        ppPins[cFetched] = pPin;
        pPin->AddRef();
        cFetched++;
    }
    if (pcFetched != nullptr) {
        *pcFetched = cFetched;
    }
    // With 3 pins and position 1, a request for 4 yields at most 2 pins and S_FALSE. A request for
    // 0 yields S_OK.
    return cFetched == cPins ? S_OK : S_FALSE;
}

// Skipping past the end moves nowhere and says S_FALSE.
STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // The position does not pass the count, so the difference is not negative. With 5 pins and
    // position 3, skipping 2 reaches the end and skipping 3 is refused.
    const ULONG cLeft = static_cast<ULONG>(m_PinCount - m_Position);
    if (cPins > cLeft) {
        return S_FALSE;
    }
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    CAutoLock lock(m_pFilter->m_pLock);
    m_Position = 0;
    m_PinCount = m_pFilter->GetPinCount();
    m_Version = m_pFilter->GetPinVersion();
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    CEnumPins* pClone = new (std::nothrow) CEnumPins(m_pFilter, this);
    if (pClone == nullptr) {
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumPins*>(pClone), reinterpret_cast<void**>(ppEnum));
}
