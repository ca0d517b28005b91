// The reader filter: construction, interface routing, Stop, and the
// properties of IKvTracksReader.
#include "filter/kv_tracks_reader.h"

#include "platform/relaxed.h"
#include "stream/kv_tracks_stream.h"

#include <new>

namespace {

// QueryInterface on the host's object for IKvTracks. The engine's code runs
// here, and nothing it throws may leave a COM method: its CKorvException
// gives its code, anything else E_FAIL, and *ppTracks is null then.
HRESULT QueryTracks(IUnknown* pUnk, void** ppTracks) {
    *ppTracks = nullptr;
    HRESULT hr = E_FAIL;
    try {
        hr = pUnk->QueryInterface(IID_IKvTracks, ppTracks);
    } catch (...) {
        hr = ResultFromCaughtException();
    }
    if (FAILED(hr)) {
        *ppTracks = nullptr;
    }
    return hr;
}

} // namespace

CUnknown* CALLBACK CKvTracksReader::CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr) {
    CKvTracksReader* pFilter = new (std::nothrow) CKvTracksReader(pUnkOuter, phr);
    if (pFilter == nullptr) {
        *phr = E_OUTOFMEMORY;
    }
    return pFilter;
}

CKvTracksReader::CKvTracksReader(LPUNKNOWN pUnkOuter, HRESULT* phr)
    : CSource(nullptr, pUnkOuter, CLSID_KvTracksReader), m_pTracks(nullptr), m_szPassword{},
      m_fRate(1.0f) {
    Kv::Trace::Attach(this);
    CAutoLock lock(&m_cStateLock);
    m_paStreams = reinterpret_cast<CSourceStream**>(new (std::nothrow) CKvTracksStream*[1]);
    if (m_paStreams == nullptr) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    m_paStreams[0] = nullptr;
    // The stream's constructor adds it to the pin array (AddPin), which then
    // owns it. When the array cannot grow the stream is in no array (it
    // reports E_OUTOFMEMORY), and nothing else would delete it.
    CKvTracksStream* pStream = new (std::nothrow) CKvTracksStream(phr, this, L"Audio output pin");
    if (pStream == nullptr) {
        *phr = E_OUTOFMEMORY;
    } else if (m_iPins == 0) {
        delete pStream;
    }
}

CKvTracksReader::~CKvTracksReader() {
    // No other thread may still be inside a locked filter call.
    { CAutoLock lock(&m_cStateLock); }
    if (m_pTracks != nullptr) {
        m_pTracks->Release();
        m_pTracks = nullptr;
    }
    Kv::WipeSecret(m_szPassword, sizeof(m_szPassword));
    Kv::Trace::Detach(this);
    // CSource's destructor destroys the stream.
}

CKvTracksStream* CKvTracksReader::Stream() const {
    if (m_iPins < 1 || m_paStreams == nullptr) {
        return nullptr;
    }
    return static_cast<CKvTracksStream*>(m_paStreams[0]);
}

STDMETHODIMP CKvTracksReader::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IKvTracksReader)) {
        return GetInterface(static_cast<IKvTracksReader*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IKvCodecProfile)) {
        return GetInterface(static_cast<IKvCodecProfile*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IAMFilterMiscFlags)) {
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    }
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKvTracksReader::Stop() {
    HRESULT hr = CSource::Stop();
    if (CKvTracksStream* pStream = Stream()) {
        pStream->RequestStop();
    }
    return hr;
}

STDMETHODIMP CKvTracksReader::SetTracks(IUnknown* pUnk) {
    if (pUnk == nullptr) {
        KV_TRACE("filter {} SetTracks(null): kept the tracks object held", this);
        return S_FALSE;
    }
    CAutoLock lock(&m_csTracks);
    if (m_pTracks != nullptr) {
        IKvTracks* pOld = m_pTracks;
        m_pTracks = nullptr;
        pOld->Release();
    }
    const HRESULT hr = QueryTracks(pUnk, reinterpret_cast<void**>(&m_pTracks));
    KV_TRACE("filter {} SetTracks({}): IKvTracks {} {}", this, pUnk, m_pTracks, Kv::TraceHr(hr));
    // The coded type and reader mode of the old source are not the new one's.
    if (CKvTracksStream* pStream = Stream()) {
        pStream->SourceReplaced();
    }
    return hr;
}

STDMETHODIMP CKvTracksReader::GetTracks(void** ppTracks) {
    if (ppTracks == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csTracks);
    if (m_pTracks == nullptr) {
        return E_POINTER;
    }
    return QueryTracks(m_pTracks, ppTracks);
}

STDMETHODIMP CKvTracksReader::SetPassword(const char* pszPassword) {
    const HRESULT hr = Kv::KeepPassword(m_szPassword, pszPassword);
    if (hr == E_INVALIDARG) {
        KV_TRACE("filter {} SetPassword refused: not 4 to 16 characters", this);
    } else if (SUCCEEDED(hr)) {
        KV_TRACE("filter {} SetPassword: kept (never traced)", this);
    }
    return hr;
}

STDMETHODIMP CKvTracksReader::RequestStop() {
    KV_TRACE("filter {} RequestStop", this);
    if (CKvTracksStream* pStream = Stream()) {
        pStream->RequestStop();
    }
    return S_OK;
}

STDMETHODIMP CKvTracksReader::SetPlaybackRate(float fRate) {
    KV_TRACE("filter {} playback rate {}", this, fRate);
    RelaxedStore(m_fRate, fRate);
    if (CKvTracksStream* pStream = Stream()) {
        return pStream->SetPlaybackRate(fRate);
    }
    return S_OK;
}

STDMETHODIMP CKvTracksReader::SetBufferDuration(LONG lMilliseconds) {
    KV_TRACE("filter {} buffer duration {} ms", this, lMilliseconds);
    if (CKvTracksStream* pStream = Stream()) {
        pStream->SetBufferDuration(static_cast<DWORD>(lMilliseconds));
    }
    return S_OK;
}

// The plain properties: one 32-bit value each, no lock.
#define KV_TRACE_SET(Name, lValue) KV_TRACE("filter {} Set" #Name " {}", this, lValue);
KV_DEFINE_READER_PROPERTIES(CKvTracksReader, m_props, KV_TRACE_SET)
#undef KV_TRACE_SET

STDMETHODIMP CKvTracksReader::SetCodecProfile(void* pProfile) {
    CKvTracksStream* pStream = Stream();
    if (pStream == nullptr) {
        return E_FAIL;
    }
    return pStream->SetCodecProfile(pProfile);
}

STDMETHODIMP CKvTracksReader::GetCodecProfile(void* pOut, void* pParam) {
    CKvTracksStream* pStream = Stream();
    if (pStream == nullptr) {
        return E_FAIL;
    }
    return pStream->GetCodecProfile(pOut, pParam);
}

STDMETHODIMP_(ULONG) CKvTracksReader::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_SOURCE;
}
