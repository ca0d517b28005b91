/*
 * Walks a pin's media types by position, asking the pin for each one as it is needed instead of
 * keeping a list. The end is found when the pin stops answering S_OK, so no count is stored.
 * Construction and Reset record the pin's type version, and the other interface calls compare it
 * before they touch the position.
 */
#include "frame/enummediatypes.h"

#include <climits>
#include <new>

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : CUnknown(TEXT("Media type enumerator"), nullptr), m_Position(0), m_Version(0), m_pPin(pPin) {
    m_pPin->AddRef();
    // A clone takes the original's version, not the pin's present one, so a type change since the
    // original's last sync still shows up in the clone.
    if (pEnumMediaTypes != nullptr) {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    } else {
        m_Version = m_pPin->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

STDMETHODIMP CEnumMediaTypes::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IEnumMediaTypes)) {
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

BOOL CEnumMediaTypes::AreWeOutOfSync() const {
    return m_pPin->GetMediaTypeVersion() != m_Version;
}

// pcFetched may be null only when one type is asked for. Each type handed
// out is a task-memory copy; on S_FALSE the ones that did come are kept by
// the caller.
STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) {
    if (ppMediaTypes == nullptr) {
        return E_POINTER;
    }
    if (pcFetched != nullptr) {
        *pcFetched = 0;
    } else if (cMediaTypes > 1) {
        return E_INVALIDARG;
    }
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    ULONG cFetched = 0;
    while (cFetched < cMediaTypes) {
        // Declared inside the loop so that each round starts with an empty type and frees the
        // previous format block.
        CMediaType mt;
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) {
            break;
        }
        // The position moves only after the copy succeeds. If memory runs out here, the next call
        // offers the same type again.
        AM_MEDIA_TYPE* pCopy = CreateMediaType(&mt);
        if (pCopy == nullptr) {
            break;
        }
        m_Position++;
        ppMediaTypes[cFetched++] = pCopy;
    }
    if (pcFetched != nullptr) {
        *pcFetched = cFetched;
    }
    return cFetched == cMediaTypes ? S_OK : S_FALSE;
}

// Skipping past the last type moves nowhere and says S_FALSE.
STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    if (cMediaTypes == 0) {
        return S_OK;
    }
    // Keeps iLast + 1 within an int. The last position is then probed: from position 2, skipping 3
    // asks for type 4 and, if it exists, moves to 5.
    if (cMediaTypes > static_cast<ULONG>(INT_MAX - m_Position)) {
        return S_FALSE;
    }
    const int iLast = m_Position + static_cast<int>(cMediaTypes) - 1;
    CMediaType mt;
    if (m_pPin->GetMediaType(iLast, &mt) != S_OK) {
        return S_FALSE;
    }
    m_Position = iLast + 1;
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    CEnumMediaTypes* pClone = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    if (pClone == nullptr) {
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMediaTypes*>(pClone), reinterpret_cast<void**>(ppEnum));
}
