/*
 * Carries the graph's Stop, Pause and Run to the connected pins, and keeps the filter's clock,
 * name, graph and event sink. State changes hold m_pLock, walk the pins in index order and write
 * m_State last, so a pin called on the way still finds the old state. Run from stopped goes
 * through Pause first, so that the pins are active before they run. The clock is a counted
 * reference, while the graph and the sink are plain pointers that JoinFilterGraph sets and clears.
 */
#include "frame/basefilter.h"

#include "frame/basepin.h"
#include "frame/enumpins.h"
#include "trace/trace.h"
#include "frame/widestring.h"

#include <new>

namespace {

// For the trace.
const char* StateName(FILTER_STATE state) {
    switch (state) {
    case State_Stopped:
        return "stopped";
    case State_Paused:
        return "paused";
    case State_Running:
        return "running";
    }
    return "?";
}

} // namespace

// The lock is borrowed: the destructor does not delete it, so it must outlive the calls that take
// it.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_State(State_Stopped), m_pClock(nullptr), m_tStart(0), m_clsid(clsid),
      m_pLock(pLock), m_pName(nullptr), m_pGraph(nullptr), m_pSink(nullptr), m_PinVersion(1) {}

// The result pointer is left unwritten, so an error already stored there by the caller survives.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid,
                         HRESULT* /*phr*/)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    if (m_pClock != nullptr) {
        m_pClock->Release();
        m_pClock = nullptr;
    }
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IBaseFilter)) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IMediaFilter)) {
        // IMediaFilter and IPersist are bases of IBaseFilter; casting through it names one
        // definite base even if a derived class inherits either a second time.
        return GetInterface(static_cast<IMediaFilter*>(static_cast<IBaseFilter*>(this)), ppv);
    }
    if (IsEqualIID(riid, IID_IPersist)) {
        return GetInterface(static_cast<IPersist*>(static_cast<IBaseFilter*>(this)), ppv);
    }
    if (IsEqualIID(riid, IID_IAMovieSetup)) {
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink* pSink = m_pSink;
    if (pSink == nullptr) {
        return E_NOTIMPL;
    }
    // For EC_COMPLETE the second parameter is replaced by this filter's IBaseFilter pointer,
    // whatever the caller passed.
    if (EventCode == EC_COMPLETE) {
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}

BOOL CBaseFilter::IsActive() {
    CAutoLock lock(m_pLock);
    return m_State != State_Stopped;
}

// Unlike IsActive this takes no lock, so it does not wait for a state change in progress and may
// answer with the state before it.
BOOL CBaseFilter::IsStopped() {
    return m_State == State_Stopped;
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    if (pClsID == nullptr) {
        return E_POINTER;
    }
    *pClsID = m_clsid;
    return S_OK;
}

// Every connected pin goes inactive, even after one fails; the first failure
// is the result and the filter is stopped either way.
STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    KV_TRACE("filter {} Stop (was {})", this, StateName(m_State));
    HRESULT hr = S_OK;
    // A Stop on a stopped filter skips the pins and returns S_OK.
    if (m_State != State_Stopped) {
        const int cPins = GetPinCount();
        for (int i = 0; i < cPins; i++) {
            CBasePin* pPin = GetPin(i);
            if (pPin == nullptr || !pPin->IsConnected()) {
                continue;
            }
            const HRESULT hrPin = pPin->Inactive();
            if (FAILED(hrPin) && SUCCEEDED(hr)) {
                KV_TRACE("filter {} Stop: pin {} failed {}", this, i, Kv::TraceHr(hrPin));
                hr = hrPin;
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

// From stopped, every connected pin goes active; the first failure is
// returned and the filter stays stopped.
STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    KV_TRACE("filter {} Pause (was {})", this, StateName(m_State));
    // From running, the pins get no call here; only m_State changes.
    if (m_State == State_Stopped) {
        const int cPins = GetPinCount();
        for (int i = 0; i < cPins; i++) {
            CBasePin* pPin = GetPin(i);
            if (pPin == nullptr || !pPin->IsConnected()) {
                continue;
            }
            const HRESULT hr = pPin->Active();
            if (FAILED(hr)) {
                KV_TRACE("filter {} Pause: pin {} failed {}", this, i, Kv::TraceHr(hr));
                return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    KV_TRACE("filter {} Run at {} (was {})", this, tStart, StateName(m_State));
    // Stored before any pin is called, so that the new start time is already in place during
    // Active and Run. It stays set even when the start fails.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Pause takes m_pLock again on the same thread, which a critical section allows. It leaves
        // the state paused, so the check below still goes on to run the pins.
        const HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    // A Run while already running only replaces m_tStart; the pins are not told the new time.
    if (m_State != State_Running) {
        const int cPins = GetPinCount();
        for (int i = 0; i < cPins; i++) {
            CBasePin* pPin = GetPin(i);
            if (pPin == nullptr || !pPin->IsConnected()) {
                continue;
            }
            const HRESULT hr = pPin->Run(tStart);
            if (FAILED(hr)) {
                KV_TRACE("filter {} Run: pin {} failed {}", this, i, Kv::TraceHr(hr));
                // m_State is not advanced, so after a start from stopped the filter remains
                // paused, as Pause left it.
                return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// The timeout is ignored: the current state is returned at once, without the lock.
STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMSecs*/, FILTER_STATE* State) {
    if (State == nullptr) {
        return E_POINTER;
    }
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // The new clock is counted before the old one is released. If the same clock is set again and
    // ours is its last reference, the count goes 1, 2, 1 instead of reaching 0 and destroying it.
    if (pClock != nullptr) {
        pClock->AddRef();
    }
    if (m_pClock != nullptr) {
        m_pClock->Release();
    }
    m_pClock = pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (pClock == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    // The caller's reference is added under the lock, so a SetSyncSource on another thread cannot
    // release the clock in between. With no clock set the result is null and still S_OK.
    if (m_pClock != nullptr) {
        m_pClock->AddRef();
    }
    *pClock = m_pClock;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    CEnumPins* pEnum = new (std::nothrow) CEnumPins(this, nullptr);
    if (pEnum == nullptr) {
        *ppEnum = nullptr;
        return E_OUTOFMEMORY;
    }
    return GetInterface(static_cast<IEnumPins*>(pEnum), reinterpret_cast<void**>(ppEnum));
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (ppPin == nullptr) {
        return E_POINTER;
    }
    *ppPin = nullptr;
    if (Id == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    const int cPins = GetPinCount();
    for (int i = 0; i < cPins; i++) {
        CBasePin* pPin = GetPin(i);
        // The id is compared with the pin's name; if two pins share a name, the one with the lower
        // index is found.
        if (pPin != nullptr && pPin->Name() != nullptr && WideStringsEqual(pPin->Name(), Id)) {
            return GetInterface(static_cast<IPin*>(pPin), reinterpret_cast<void**>(ppPin));
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    CopyWideStringTruncated(pInfo->achName, MAX_FILTER_NAME, m_pName);
    pInfo->pGraph = m_pGraph;
    // The caller receives a counted reference to the graph and must release it, although m_pGraph
    // itself is not counted.
    if (m_pGraph != nullptr) {
        m_pGraph->AddRef();
    }
    return S_OK;
}

// The graph holds a reference on us, so neither the graph nor its event sink
// is counted here: the sink's reference from QueryInterface is given back at
// once, and both pointers are dropped when the graph removes us (pGraph null).
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    // The name is copied before any member changes, so running out of memory leaves the old graph,
    // sink and name in place.
    WCHAR* pNewName = nullptr;
    if (pName != nullptr) {
        pNewName = NewWideString(pName);
        if (pNewName == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    m_pGraph = pGraph;
    // Cleared first, so that leaving the graph, or joining one without an event sink, does not
    // keep the previous sink; NotifyEvent then answers E_NOTIMPL.
    m_pSink = nullptr;
    if (m_pGraph != nullptr) {
        IMediaEventSink* pSink = nullptr;
        if (SUCCEEDED(
                m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink))) &&
            pSink != nullptr) {
            m_pSink = pSink;
            pSink->Release();
        }
    }
    delete[] m_pName;
    m_pName = pNewName;
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* /*pVendorInfo*/) {
    return E_NOTIMPL;
}

// Writing the description to the system's filter registry is not done by the
// frame: with a description there is nothing we can register yet.
STDMETHODIMP CBaseFilter::Register() {
    return GetSetupData() == nullptr ? S_FALSE : E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Unregister() {
    // Same answers as Register: S_FALSE, which is a success code, without setup data, and
    // E_NOTIMPL with it.
    return GetSetupData() == nullptr ? S_FALSE : E_NOTIMPL;
}
