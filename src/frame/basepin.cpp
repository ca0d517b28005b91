/*
 * Negotiates the connection between two pins and keeps the outcome in m_Connected and m_mt.
 * Connect passes through AgreeMediaType, which picks candidate types, to AttemptConnection, which
 * tries one of them; the other side answers in ReceiveConnection with the same hooks in the same
 * order. Derived pins steer this through CheckConnect, CheckMediaType, SetMediaType,
 * CompleteConnect and BreakConnect. BreakConnect also runs after attempts that failed early, so an
 * override must cope with a connection that was only partly set up or not at all.
 */
#include "frame/basepin.h"

#include "frame/enummediatypes.h"
#include "frame/widestring.h"

#include <cstring>
#include <new>

namespace {

// A refusal by CheckMediaType that says nothing more specific.
HRESULT TypeRefusal(HRESULT hr) {
    // Callers come here with any result but S_OK, which includes S_FALSE. Such a success code has
    // to become a failure, or the caller would take the refusal for a connection. S_FALSE thus
    // turns into VFW_E_TYPE_NOT_ACCEPTED, while E_OUTOFMEMORY passes unchanged.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return hr;
}

} // namespace

// Until the first NewSegment the segment runs from 0 to the largest signed 64-bit time at rate
// 1.0, which is in effect no stop time.
CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_pName(NewWideString(pName)), m_Connected(nullptr),
      m_dir(dir), m_pLock(pLock), m_bRunTimeError(false), m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false), m_pFilter(pFilter), m_pQSink(nullptr), m_TypeVersion(1),
      m_tStart(0), m_tStop(0x7FFFFFFFFFFFFFFFLL), m_dRate(1.0) {
    // A null pName is no error; only a name that was given and could not be copied is reported.
    if (pName != nullptr && m_pName == nullptr && phr != nullptr) {
        *phr = E_OUTOFMEMORY;
    }
}

CBasePin::~CBasePin() {
    // A pin is deleted by its filter, after the graph has disconnected it; a
    // reference still held would keep a peer alive forever.
    if (m_Connected != nullptr) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    delete[] m_pName;
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IPin)) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IQualityControl)) {
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Holding an interface of the pin keeps the whole filter alive. m_pFilter is used without a null
// test, so a pin must be built with a filter.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

// This may drop the filter's last reference and destroy the pin with it, so the pin must not be
// touched afterwards.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (pReceivePin == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped() && !m_bCanReconnectWhenActive) {
        return VFW_E_NOT_STOPPED;
    }
    // The cast views the caller's structure in place as a CMediaType, which works only while that
    // class adds no data to AM_MEDIA_TYPE. A null pmt stays null and means that any type will do.
    return AgreeMediaType(pReceivePin, static_cast<const CMediaType*>(pmt));
}

// A type may be refused by either side at any step; whatever was set up is
// undone (BreakConnect, our reference on the peer) before the next type is
// tried. m_Connected is set before the peer's ReceiveConnection, so that the
// peer may already ask us about the connection.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }

    hr = CheckMediaType(pmt);
    // Only S_OK accepts the type; S_FALSE goes to the refusal branch although SUCCEEDED would let
    // it pass.
    if (hr == S_OK) {
        m_Connected = pReceivePin;
        m_Connected->AddRef();
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr)) {
                    return hr;
                }
                // The peer has already recorded the connection at this point, so it must be told
                // to drop it. After a failed ReceiveConnection there is nothing on its side to
                // end.
                pReceivePin->Disconnect();
            }
        }
    } else {
        hr = TypeRefusal(hr);
    }

    // Runs while m_Connected is still set if the attempt got that far, so an override can still
    // reach the peer.
    BreakConnect();
    if (m_Connected != nullptr) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    return hr;
}

// The result is S_OK for the first type that connects; otherwise the most
// telling failure of any attempt, or VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    HRESULT hr = pEnum->Reset();
    if (FAILED(hr)) {
        return hr;
    }
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* pMediaType = nullptr;
        ULONG cFetched = 0;
        // Any result but S_OK ends the walk, including an enumerator that reports being out of
        // sync.
        if (pEnum->Next(1, &pMediaType, &cFetched) != S_OK || cFetched != 1 ||
            pMediaType == nullptr) {
            break;
        }
        const CMediaType* pCandidate = static_cast<CMediaType*>(pMediaType);
        if (pmt == nullptr || pCandidate->MatchesPartial(pmt)) {
            hr = AttemptConnection(pReceivePin, pCandidate);
            if (SUCCEEDED(hr)) {
                DeleteMediaType(pMediaType);
                return hr;
            }
            // General refusals do not replace a specific code, and a later specific code replaces
            // an earlier one. Results of VFW_E_TYPE_NOT_ACCEPTED, E_OUTOFMEMORY and E_FAIL, in
            // that order, give E_OUTOFMEMORY.
            if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) {
                hrFailure = hr;
            }
        }
        // Next hands over ownership of the type, so it is freed on this path as well as on
        // success.
        DeleteMediaType(pMediaType);
    }
    return hrFailure;
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    if (pmt != nullptr && !pmt->IsPartiallySpecified()) {
        return AttemptConnection(pReceivePin, pmt);
    }

    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; pass++) {
        // With m_bTryMyTypesFirst false, pass 0 gives true (the peer's types) and pass 1 gives
        // false (ours); with it true, the two passes swap.
        const bool bPeerTypes = (pass == 0) != m_bTryMyTypesFirst;
        IEnumMediaTypes* pEnum = nullptr;
        const HRESULT hrEnum =
            bPeerTypes ? pReceivePin->EnumMediaTypes(&pEnum) : EnumMediaTypes(&pEnum);
        if (FAILED(hrEnum) || pEnum == nullptr) {
            // A side that cannot enumerate its types is skipped without recording its error, and
            // the other side still gets its turn.
            continue;
        }
        const HRESULT hr = TryMediaTypes(pReceivePin, pmt, pEnum);
        pEnum->Release();
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
        // VFW_E_NO_ACCEPTABLE_TYPES is left out too, so a second pass that finds nothing does not
        // hide a specific failure from the first.
        if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED &&
            hr != VFW_E_NO_ACCEPTABLE_TYPES) {
            hrFailure = hr;
        }
    }
    return hrFailure;
}

// The receiving half of AttemptConnection: it judges the one type offered and looks for no
// alternative, since the connecting pin does the searching.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (pConnector == nullptr || pmt == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (m_Connected != nullptr) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped() && !m_bCanReconnectWhenActive) {
        return VFW_E_NOT_STOPPED;
    }

    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType* pType = static_cast<const CMediaType*>(pmt);
    hr = CheckMediaType(pType);
    if (hr != S_OK) {
        BreakConnect();
        return TypeRefusal(hr);
    }

    // Set before SetMediaType and CompleteConnect, so that those hooks can already use
    // GetConnected.
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(pType);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
    }
    // Here the peer is released before BreakConnect, so m_Connected is null inside it, unlike in
    // AttemptConnection and DisconnectInternal. An override must not rely on the pointer.
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) {
        return VFW_E_NOT_STOPPED;
    }
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    if (m_Connected == nullptr) {
        return S_FALSE;
    }
    // If BreakConnect fails, the pin stays connected and keeps its reference on the peer.
    const HRESULT hr = BreakConnect();
    if (FAILED(hr)) {
        return hr;
    }
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
    if (pPin == nullptr) {
        return E_POINTER;
    }
    // The lock keeps the peer from being released between the copy and the AddRef. An unconnected
    // pin yields null together with the error.
    CAutoLock lock(m_pLock);
    *pPin = m_Connected;
    if (m_Connected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    m_Connected->AddRef();
    return S_OK;
}

// The caller's structure is uninitialised on entry: it is written, never freed.
STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // DisconnectInternal leaves m_mt as it was, so m_Connected decides whether the type is
    // current. The zeroed structure holds no pointers that a caller might free.
    if (m_Connected == nullptr) {
        std::memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    pInfo->pFilter = m_pFilter;
    // The reference goes to the caller, who must release pFilter.
    if (m_pFilter != nullptr) {
        m_pFilter->AddRef();
    }
    CopyWideStringTruncated(pInfo->achName, MAX_PIN_NAME, m_pName);
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (pPinDir == nullptr) {
        return E_POINTER;
    }
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
    // The name is the id, so CBaseFilter::FindPin finds this pin again by the same string.
    return AMGetWideString(m_pName, Id);
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    const HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
    // Every refusal, whatever its code, becomes S_FALSE, so the caller learns only yes or no.
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    CEnumMediaTypes* pEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    if (pEnum == nullptr) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumMediaTypes*>(pEnum), reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

// Only records the segment; nothing is passed on to another pin here.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) {
    return E_NOTIMPL;
}

// The sink is not counted: it is normally our own filter or the graph.
STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    // pmt must not be null. A failure to store the type is returned and ends the connection
    // attempt.
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION pd;
    const HRESULT hr = pPin->QueryDirection(&pd);
    if (FAILED(hr)) {
        return hr;
    }
    // An input can join only an output: two pins of the same direction are refused before any type
    // is looked at.
    return pd == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) {
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) {
    return E_UNEXPECTED;
}

LONG CBasePin::GetMediaTypeVersion() {
    return m_TypeVersion;
}

void CBasePin::IncrementTypeVersion() {
    InterlockedIncrement(&m_TypeVersion);
}

// Succeeds by default, so a pin with nothing to start does not hold up CBaseFilter::Pause.
HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    // Clears the error mark of the run that is ending, so that it does not carry over into the
    // next one.
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) {
    return S_OK;
}
