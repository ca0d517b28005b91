/*
 * Builds and times DirectShow playback graphs: it makes the reader filter straight from its DLL,
 * hangs a discarding renderer on an output pin, and runs the graph until it completes. With a
 * grabber in the tail, each audio sample passes through a callback that counts it on the streaming
 * thread. To time a seek, the caller arms the counter, seeks, then waits; the callback stores the
 * time and signals an event. The times come from one performance-counter clock, so they can be
 * subtracted from one another.
 */
#include "wine/wine_bench.h"

#include "platform/graph_filter_ids.h"

#include <KvTrksRd/KvTrksRd.h>

#include <cstring>

namespace WineBench {

// Needs no registry entry for the filter, as the class factory comes from the DLL's own export. On
// success the caller owns one reference. The module must stay loaded while the filter lives, and
// nothing here unloads it.
HRESULT CreateReaderFilter(IBaseFilter** ppFilter) {
    *ppFilter = nullptr;
    HMODULE h = LoadLibraryW(L"KvTrksRd.dll");
    if (h == nullptr) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto pfn = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(h, "DllGetClassObject")));
    if (pfn == nullptr) {
        return E_FAIL;
    }
    IClassFactory* pFactory = nullptr;
    HRESULT hr = pfn(CLSID_KvTracksReader, IID_IClassFactory, reinterpret_cast<void**>(&pFactory));
    if (FAILED(hr)) {
        return hr;
    }
    hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
    pFactory->Release();
    return hr;
}

double Now() {
    // Queried on the first call only. With 10,000,000 ticks a second, a count of 25,000,000 gives
    // 2.5.
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / frequency;
}

IPin* FirstPin(IBaseFilter* pFilter, PIN_DIRECTION dir) {
    IEnumPins* pEnum = nullptr;
    if (FAILED(pFilter->EnumPins(&pEnum))) {
        return nullptr;
    }
    IPin* pPin = nullptr;
    while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pPin->QueryDirection(&d)) && d == dir) {
            // Leaves the loop with the reference still held; it passes to the caller.
            break;
        }
        pPin->Release();
        // Cleared so that running out of pins returns null, not a released pointer.
        pPin = nullptr;
    }
    pEnum->Release();
    return pPin;
}

// Manual reset: once signalled, the event stays set until the next Arm, so a wait that starts late
// still succeeds.
CCountingGrabber::CCountingGrabber() : m_hNewRun(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

CCountingGrabber::~CCountingGrabber() {
    CloseHandle(m_hNewRun);
}

LONGLONG CCountingGrabber::Bytes() const {
    // High 2 and low 5 give 2,147,483,653. The halves are read separately, so the total is exact
    // only while no sample is being counted.
    return (LONGLONG(m_cbHigh) << 30) + m_cbLow;
}

// Call before the seek. The flag is raised last: were it raised first, a sample could signal the
// event and the reset would then lose it.
void CCountingGrabber::Arm() {
    ResetEvent(m_hNewRun);
    m_tNewRun = 0;
    InterlockedExchange(&m_bArmed, 1);
}

double CCountingGrabber::WaitForNewRun(DWORD dwTimeoutMs) {
    if (WaitForSingleObject(m_hNewRun, dwTimeoutMs) != WAIT_OBJECT_0) {
        return 0;
    }
    return m_tNewRun;
}

STDMETHODIMP CCountingGrabber::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, kIidSampleGrabberCB)) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        // No reference is counted, since AddRef and Release return fixed numbers. The object's
        // owner must keep it alive as long as the grabber can call it.
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CCountingGrabber::SampleCB(double, IMediaSample* pSample) {
    InterlockedIncrement(&m_cSamples);
    // Bytes in 2^30 units and a remainder, so that 32-bit counts do not wrap.
    const LONG cb = pSample->GetActualDataLength();
    // InterlockedExchangeAdd returns the old value, so adding cb gives the new sum. From 2^30 -
    // 100, a sample of 4096 bytes makes 2^30 + 3996: the low half becomes 3996 and the high half
    // goes up by one.
    if (InterlockedExchangeAdd(&m_cbLow, cb) + cb >= (1L << 30)) {
        InterlockedExchangeAdd(&m_cbLow, -(1L << 30));
        InterlockedIncrement(&m_cbHigh);
    }
    if (m_bArmed != 0) {
        REFERENCE_TIME rtStart = -1;
        REFERENCE_TIME rtStop = -1;
        // Samples left from the old run start after 0 and leave the flag up. The exchange comes
        // last, so only a matching sample disarms.
        if (SUCCEEDED(pSample->GetTime(&rtStart, &rtStop)) && rtStart == 0 &&
            InterlockedExchange(&m_bArmed, 0) != 0) {
            m_tNewRun = Now();
            SetEvent(m_hNewRun);
        }
    }
    return S_OK;
}

HRESULT AddSinkTail(IGraphBuilder* pGraph, IPin* pOut, CCountingGrabber* pGrabber) {
    IBaseFilter* pRenderer = nullptr;
    HRESULT hr = CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, reinterpret_cast<void**>(&pRenderer));
    if (FAILED(hr)) {
        return hr;
    }
    hr = pGraph->AddFilter(pRenderer, L"Null Renderer");
    IPin* pRendererIn = FirstPin(pRenderer, PINDIR_INPUT);
    pRenderer->Release();
    if (FAILED(hr) || pRendererIn == nullptr) {
        return FAILED(hr) ? hr : E_FAIL;
    }
    if (pGrabber == nullptr) {
        hr = pGraph->ConnectDirect(pOut, pRendererIn, nullptr);
        pRendererIn->Release();
        return hr;
    }
    IBaseFilter* pGrabberFilter = nullptr;
    hr = CoCreateInstance(kClsidSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&pGrabberFilter));
    if (FAILED(hr)) {
        pRendererIn->Release();
        return hr;
    }
    ISampleGrabber* pGrab = nullptr;
    pGrabberFilter->QueryInterface(kIidSampleGrabber, reinterpret_cast<void**>(&pGrab));
    if (pGrab != nullptr) {
        AM_MEDIA_TYPE any;
        std::memset(&any, 0, sizeof any);
        // The other fields stay zero, which lets the grabber accept audio of any subtype. This
        // must be set before the pins connect.
        any.majortype = MEDIATYPE_Audio;
        pGrab->SetMediaType(&any);
        pGrab->SetBufferSamples(FALSE);
        pGrab->SetOneShot(FALSE);
        // Method 0 selects SampleCB, which gets the sample itself with its time stamps; BufferCB
        // is not implemented.
        pGrab->SetCallback(pGrabber, 0);
        pGrab->Release();
    }
    hr = pGraph->AddFilter(pGrabberFilter, L"Sample Grabber");
    IPin* pGrabIn = FirstPin(pGrabberFilter, PINDIR_INPUT);
    IPin* pGrabOut = FirstPin(pGrabberFilter, PINDIR_OUTPUT);
    pGrabberFilter->Release();
    if (SUCCEEDED(hr) && (pGrabIn == nullptr || pGrabOut == nullptr)) {
        hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        // Upstream first: the grabber's output offers the type its input has agreed on.
        hr = pGraph->ConnectDirect(pOut, pGrabIn, nullptr);
    }
    if (SUCCEEDED(hr)) {
        hr = pGraph->ConnectDirect(pGrabOut, pRendererIn, nullptr);
    }
    if (pGrabIn != nullptr) {
        pGrabIn->Release();
    }
    if (pGrabOut != nullptr) {
        pGrabOut->Release();
    }
    pRendererIn->Release();
    return hr;
}

HRESULT RemoveClock(IGraphBuilder* pGraph) {
    IMediaFilter* pMediaFilter = nullptr;
    HRESULT hr = pGraph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(&pMediaFilter));
    if (FAILED(hr)) {
        return hr;
    }
    hr = pMediaFilter->SetSyncSource(nullptr);
    pMediaFilter->Release();
    return hr;
}

HRESULT RunToEnd(IGraphBuilder* pGraph, DWORD dwTimeoutMs, double* pSeconds) {
    IMediaControl* pControl = nullptr;
    IMediaEvent* pEvent = nullptr;
    pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&pControl));
    pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&pEvent));
    if (pControl == nullptr || pEvent == nullptr) {
        return E_NOINTERFACE;
    }
    const double t0 = Now();
    HRESULT hr = pControl->Run();
    long code = 0;
    if (SUCCEEDED(hr)) {
        for (;;) {
            LONG_PTR p1 = 0;
            LONG_PTR p2 = 0;
            // Wine's GetEvent may answer E_ABORT (no event) before its
            // timeout: wait on until the whole time has passed.
            hr = pEvent->GetEvent(&code, &p1, &p2, 100);
            if (hr == E_ABORT && Now() - t0 < dwTimeoutMs / 1000.0) {
                continue;
            }
            if (FAILED(hr)) {
                break;
            }
            // Done for every event, whatever its code, as parameters can own memory.
            pEvent->FreeEventParams(code, p1, p2);
            if (code == EC_COMPLETE) {
                break;
            }
            if (code == EC_ERRORABORT || code == EC_USERABORT) {
                // EC_ERRORABORT carries its HRESULT in p1. An abort whose p1 is no failure code,
                // such as 0, becomes E_FAIL so that it cannot pass for completion.
                hr = FAILED(HRESULT(p1)) ? HRESULT(p1) : E_FAIL;
                break;
            }
        }
    }
    *pSeconds = Now() - t0;
    // Comes after the time is taken, so stopping is not measured, and also runs after a failure or
    // a timeout, which returns E_ABORT.
    pControl->Stop();
    pControl->Release();
    pEvent->Release();
    return hr;
}

} // namespace WineBench
