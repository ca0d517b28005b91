#include "wine/support/wine_graph.h"

#include "support/module_loader.h"

#include <cstring>

namespace {

// Wine's qedit filters, by their published class ids.
const CLSID kSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

template <class T> void SafeRelease(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

// Every test process joins the multithreaded apartment first, as a host
// does before it builds a graph.
struct ComInit {
    ComInit() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComInit() {
        if (SUCCEEDED(hr)) {
            CoUninitialize();
        }
    }
    HRESULT hr;
} g_comInit;

} // namespace

IPin* FindPin(IBaseFilter* pFilter, PIN_DIRECTION dir) {
    IEnumPins* pEnum = nullptr;
    if (FAILED(pFilter->EnumPins(&pEnum))) {
        return nullptr;
    }
    IPin* pFound = nullptr;
    IPin* pPin = nullptr;
    while (pFound == nullptr && pEnum->Next(1, &pPin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pPin->QueryDirection(&d)) && d == dir) {
            pFound = pPin;
        } else {
            pPin->Release();
        }
    }
    pEnum->Release();
    return pFound;
}

CWineGraph::~CWineGraph() {
    if (m_pControl != nullptr) {
        m_pControl->Stop();
    }
    if (m_pGrabber != nullptr) {
        m_pGrabber->SetCallback(nullptr, 0);
    }
    SafeRelease(m_pRendererIn);
    SafeRelease(m_pRenderer);
    SafeRelease(m_pGrabberOut);
    SafeRelease(m_pGrabberIn);
    SafeRelease(m_pGrabber);
    SafeRelease(m_pGrabberFilter);
    SafeRelease(m_pOut);
    SafeRelease(m_pReader);
    SafeRelease(m_pFilter);
    SafeRelease(m_pSeeking);
    SafeRelease(m_pEvent);
    SafeRelease(m_pControl);
    SafeRelease(m_pGraph);
}

HRESULT CWineGraph::Create(IUnknown* pTracks) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&m_pGraph));
    if (FAILED(hr)) {
        return hr;
    }
    m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl));
    m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pEvent));
    m_pGraph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_pSeeking));

    hr = KvCreateFilter(IID_IBaseFilter, reinterpret_cast<void**>(&m_pFilter));
    if (FAILED(hr)) {
        return hr;
    }
    m_pFilter->QueryInterface(IID_IKvTracksReader, reinterpret_cast<void**>(&m_pReader));
    if (pTracks != nullptr) {
        hr = m_pReader->SetTracks(pTracks);
        if (FAILED(hr)) {
            return hr;
        }
    }
    hr = m_pGraph->AddFilter(m_pFilter, L"Korvane Tracks Reader");
    if (FAILED(hr)) {
        return hr;
    }
    m_pOut = FindPin(m_pFilter, PINDIR_OUTPUT);

    hr = CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&m_pGrabberFilter));
    if (FAILED(hr)) {
        return hr;
    }
    m_pGrabberFilter->QueryInterface(IID_ISampleGrabber, reinterpret_cast<void**>(&m_pGrabber));
    m_pGrabber->SetCallback(this, 0);
    m_pGrabber->SetBufferSamples(FALSE);
    hr = m_pGraph->AddFilter(m_pGrabberFilter, L"Sample Grabber");
    if (FAILED(hr)) {
        return hr;
    }
    m_pGrabberIn = FindPin(m_pGrabberFilter, PINDIR_INPUT);
    m_pGrabberOut = FindPin(m_pGrabberFilter, PINDIR_OUTPUT);

    hr = CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&m_pRenderer));
    if (FAILED(hr)) {
        return hr;
    }
    hr = m_pGraph->AddFilter(m_pRenderer, L"Null Renderer");
    m_pRendererIn = FindPin(m_pRenderer, PINDIR_INPUT);
    return hr;
}

HRESULT CWineGraph::ConnectDirect(const AM_MEDIA_TYPE* pmt) {
    HRESULT hr = m_pGraph->ConnectDirect(m_pOut, m_pGrabberIn, pmt);
    if (FAILED(hr)) {
        return hr;
    }
    return m_pGraph->ConnectDirect(m_pGrabberOut, m_pRendererIn, nullptr);
}

HRESULT CWineGraph::Connect() {
    HRESULT hr = m_pGraph->Connect(m_pOut, m_pGrabberIn);
    if (FAILED(hr)) {
        return hr;
    }
    return m_pGraph->Connect(m_pGrabberOut, m_pRendererIn);
}

HRESULT CWineGraph::RemoveClock() {
    IMediaFilter* pMediaFilter = nullptr;
    HRESULT hr =
        m_pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&pMediaFilter));
    if (FAILED(hr)) {
        return hr;
    }
    hr = pMediaFilter->SetSyncSource(nullptr);
    pMediaFilter->Release();
    return hr;
}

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

STDMETHODIMP CWineGraph::SampleCB(double /*SampleTime*/, IMediaSample* pSample) {
    GrabbedSample s;
    BYTE* p = nullptr;
    if (SUCCEEDED(pSample->GetPointer(&p))) {
        LONG len = pSample->GetActualDataLength();
        s.bytes.assign(p, p + (len > 0 ? len : 0));
    }
    s.hrTime = pSample->GetTime(&s.start, &s.stop);
    s.syncPoint = pSample->IsSyncPoint() == S_OK;
    s.discontinuity = pSample->IsDiscontinuity() == S_OK;
    std::lock_guard<std::mutex> lock(m_lock);
    m_samples.push_back(std::move(s));
    return S_OK;
}

STDMETHODIMP CWineGraph::BufferCB(double, BYTE*, LONG) {
    return E_NOTIMPL;
}
