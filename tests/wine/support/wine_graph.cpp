/*
 * Builds a four-part playback chain in Wine's graph (tracks reader, Sample Grabber, Null Renderer
 * and the graph itself) and records what passes the grabber. Create must succeed before a connect
 * call, and the connection must exist before a run. During a run the grabber calls SampleCB on the
 * streaming thread, which appends to a list under a mutex. The accessors take the same mutex, so a
 * test can poll while samples still arrive.
 */
#include "wine/support/wine_graph.h"

#include "platform/com_apartment.h"
#include "platform/graph_filter_ids.h"
#include "support/module_loader.h"

#include <cstring>

namespace {

// Every test process joins the multithreaded apartment first, as a host
// does before it builds a graph.
const CComApartmentScope g_com(COINIT_MULTITHREADED);

} // namespace

// Stopping comes first, so that streaming has ended before the callback is withdrawn. The
// grabber's reference does not keep this object alive, because AddRef and Release return
// constants, so the callback pointer must be cleared here. The null checks cover a Create that
// failed early or was never called.
CWineGraph::~CWineGraph() {
    if (m_pControl) {
        m_pControl->Stop();
    }
    if (m_pGrabber) {
        m_pGrabber->SetCallback(nullptr, 0);
    }
    // The members release themselves in reverse order of declaration: the
    // pins before their filters, the graph last.
}

HRESULT CWineGraph::Create(IUnknown* pTracks) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, m_pGraph.AsVoid());
    if (FAILED(hr)) {
        return hr;
    }
    m_pGraph->QueryInterface(IID_IMediaControl, m_pControl.AsVoid());
    m_pGraph->QueryInterface(IID_IMediaEvent, m_pEvent.AsVoid());
    m_pGraph->QueryInterface(IID_IMediaSeeking, m_pSeeking.AsVoid());

    hr = KvCreateFilter(IID_IBaseFilter, m_pFilter.AsVoid());
    if (FAILED(hr)) {
        return hr;
    }
    m_pFilter->QueryInterface(IID_IKvTracksReader, m_pReader.AsVoid());
    // With a null pTracks the filter joins the graph without a source, and the caller can set one
    // through Reader().
    if (pTracks != nullptr) {
        hr = m_pReader->SetTracks(pTracks);
        if (FAILED(hr)) {
            return hr;
        }
    }
    hr = m_pGraph->AddFilter(m_pFilter.Get(), L"Korvane Tracks Reader");
    if (FAILED(hr)) {
        return hr;
    }
    FindPin(m_pFilter.Get(), PINDIR_OUTPUT, m_pOut);

    hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          m_pGrabberFilter.AsVoid());
    if (FAILED(hr)) {
        return hr;
    }
    m_pGrabberFilter->QueryInterface(IID_ISampleGrabber, m_pGrabber.AsVoid());
    // Method 0 selects SampleCB, which gets the IMediaSample itself and so its times and flags; 1
    // would select BufferCB.
    m_pGrabber->SetCallback(this, 0);
    m_pGrabber->SetBufferSamples(FALSE);
    hr = m_pGraph->AddFilter(m_pGrabberFilter.Get(), L"Sample Grabber");
    if (FAILED(hr)) {
        return hr;
    }
    FindPin(m_pGrabberFilter.Get(), PINDIR_INPUT, m_pGrabberIn);
    FindPin(m_pGrabberFilter.Get(), PINDIR_OUTPUT, m_pGrabberOut);

    hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          m_pRenderer.AsVoid());
    if (FAILED(hr)) {
        return hr;
    }
    hr = m_pGraph->AddFilter(m_pRenderer.Get(), L"Null Renderer");
    FindPin(m_pRenderer.Get(), PINDIR_INPUT, m_pRendererIn);
    return hr;
}

// pmt constrains only the first link. The grabber's output is connected second, once its input has
// a media type to pass on.
HRESULT CWineGraph::ConnectDirect(const AM_MEDIA_TYPE* pmt) {
    HRESULT hr = m_pGraph->ConnectDirect(m_pOut.Get(), m_pGrabberIn.Get(), pmt);
    if (FAILED(hr)) {
        return hr;
    }
    return m_pGraph->ConnectDirect(m_pGrabberOut.Get(), m_pRendererIn.Get(), nullptr);
}

// Unlike ConnectDirect, the graph may insert intermediate filters on either link.
HRESULT CWineGraph::Connect() {
    HRESULT hr = m_pGraph->Connect(m_pOut.Get(), m_pGrabberIn.Get());
    if (FAILED(hr)) {
        return hr;
    }
    return m_pGraph->Connect(m_pGrabberOut.Get(), m_pRendererIn.Get());
}

HRESULT CWineGraph::RemoveClock() {
    CComRef<IMediaFilter> pMediaFilter;
    HRESULT hr = m_pGraph->QueryInterface(IID_IMediaFilter, pMediaFilter.AsVoid());
    if (FAILED(hr)) {
        return hr;
    }
    return pMediaFilter->SetSyncSource(nullptr);
}

// Only empty 50 ms waits count towards the timeout: 10000 allows 200 of them, and time spent
// receiving other events is not counted. If Run fails, it returns 0 at once and leaves *pParam1
// untouched.
long CWineGraph::RunToCompletion(DWORD dwTimeoutMs, LONG_PTR* pParam1) {
    if (FAILED(m_pControl->Run())) {
        return 0;
    }
    long code = 0;
    LONG_PTR p1 = 0;
    LONG_PTR p2 = 0;
    DWORD waited = 0;
    while (waited < dwTimeoutMs) {
        long ev = 0;
        if (m_pEvent->GetEvent(&ev, &p1, &p2, 50) == S_OK) {
            m_pEvent->FreeEventParams(ev, p1, p2);
            if (ev == EC_COMPLETE || ev == EC_ERRORABORT || ev == EC_USERABORT ||
                ev == EC_STREAM_ERROR_STOPPED) {
                code = ev;
                break;
            }
        } else {
            waited += 50;
        }
    }
    if (pParam1 != nullptr) {
        *pParam1 = p1;
    }
    // The graph keeps running after EC_COMPLETE until it is told to stop.
    m_pControl->Stop();
    return code;
}

std::vector<GrabbedSample> CWineGraph::Samples() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples;
}

void CWineGraph::ClearSamples() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_samples.clear();
}

CComRef<IMemAllocator> CWineGraph::GrabberAllocator() const {
    CComRef<IMemAllocator> pAllocator;
    CComRef<IMemInputPin> pInput;
    if (m_pGrabberIn.As(IID_IMemInputPin, &pInput) == S_OK) {
        // Only a successful call hands out a reference.
        IMemAllocator* p = nullptr;
        if (SUCCEEDED(pInput->GetAllocator(&p))) {
            pAllocator.Attach(p);
        }
    }
    return pAllocator;
}

size_t CWineGraph::SampleCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples.size();
}

std::vector<BYTE> CWineGraph::Bytes() {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<BYTE> all;
    for (const GrabbedSample& s : m_samples) {
        all.insert(all.end(), s.bytes.begin(), s.bytes.end());
    }
    return all;
}

STDMETHODIMP CWineGraph::QueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISampleGrabberCB)) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

// The bytes are copied because the buffer can be reused once the callback returns. A sample
// without a readable pointer is still recorded, with no bytes, so it counts in SampleCount. The
// lock is taken only for the append.
STDMETHODIMP CWineGraph::SampleCB(double /*SampleTime*/, IMediaSample* pSample) {
    GrabbedSample s;
    BYTE* p = nullptr;
    if (SUCCEEDED(pSample->GetPointer(&p))) {
        LONG len = pSample->GetActualDataLength();
        s.bytes.assign(p, p + (len > 0 ? len : 0));
    }
    // The result is kept so that a start of 0 can be told from a sample without a time.
    s.hrTime = pSample->GetTime(&s.start, &s.stop);
    // A plain "no" is S_FALSE, which SUCCEEDED would accept, hence the comparison with S_OK.
    s.syncPoint = pSample->IsSyncPoint() == S_OK;
    s.discontinuity = pSample->IsDiscontinuity() == S_OK;
    std::lock_guard<std::mutex> lock(m_lock);
    m_samples.push_back(std::move(s));
    return S_OK;
}

STDMETHODIMP CWineGraph::BufferCB(double, BYTE*, LONG) {
    return E_NOTIMPL;
}
