// A complete small host: loads KvTrksRd.dll from beside itself (no
// registration), hands the filter the two-track engine and plays it.
//
//   sample_player            into the Sample Grabber (and a Null Renderer,
//                            without a clock): checks every frame of a whole
//                            run, then of a run after a seek to 1 s with a
//                            stop at 2 s, and the time stamps of both
//   sample_player renderer [REFERENCE.wav]
//                            into the DirectSound Renderer, heard in real
//                            time; REFERENCE.wav gets what should be heard
//                            (the engine's mix as a 32-bit float WAV)
//
// Exits 0 when every check holds, 1 when one failed (each is printed), 2
// when the graph could not be built (no audio device, say).
#include <windows.h>
#include <mmreg.h>
#include <dshow.h>
#include <qedit.h>

#include <wrl/client.h>

#include <KvTrksRd/KvTrksRd.h> // the ids come from KvTrksRd::ids

#include "two_track_engine.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The system's Sample Grabber and Null Renderer (qedit) and the grabber's
// interfaces, which mingw-w64's headers declare without ids.
const CLSID kSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const IID kIidSampleGrabber = {
    0x6B652FFF, 0x11FE, 0x4FCE, {0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7, 0xC7, 0x8F}};
const IID kIidSampleGrabberCB = {
    0x0579154A, 0x2B53, 0x4994, {0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E, 0xFF, 0x85}};

const REFERENCE_TIME kSecond = 10000000;
const DWORD kFrameBytes = TwoTrackEngine::kChannels * sizeof(float);

int g_failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::printf("sample_player: line %d: %s\n", __LINE__, #cond);                          \
            ++g_failures;                                                                          \
        }                                                                                          \
    } while (0)

// What reached the grabber: the bytes in order, and each sample's times.
class CRecorder final : public ISampleGrabberCB {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIidSampleGrabberCB)) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the host's stack, longer than the graph.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // On the streaming thread.
    STDMETHODIMP SampleCB(double, IMediaSample* pSample) override {
        BYTE* p = nullptr;
        REFERENCE_TIME rtStart = 0, rtStop = 0;
        if (FAILED(pSample->GetPointer(&p)) || FAILED(pSample->GetTime(&rtStart, &rtStop))) {
            return S_OK;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_bytes.insert(m_bytes.end(), p, p + pSample->GetActualDataLength());
        if (m_cSamples++ == 0) {
            m_rtFirstStart = rtStart;
        }
        m_rtLastStop = rtStop;
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bytes.clear();
        m_cSamples = 0;
    }
    // Every byte is the engine's mix from frame llFirst on, llFrames frames.
    bool Holds(LONGLONG llFirst, LONGLONG llFrames) {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_bytes.size() != static_cast<size_t>(llFrames) * kFrameBytes) {
            std::printf("sample_player: %zu bytes, expected %lld frames\n", m_bytes.size(),
                        static_cast<long long>(llFrames));
            return false;
        }
        for (LONGLONG i = 0; i < llFrames; ++i) {
            for (int ch = 0; ch < TwoTrackEngine::kChannels; ++ch) {
                float v;
                std::memcpy(&v, &m_bytes[(i * TwoTrackEngine::kChannels + ch) * sizeof(float)],
                            sizeof v);
                if (v != TwoTrackEngine::ExpectedSample(llFirst + i, ch)) {
                    std::printf("sample_player: frame %lld channel %d differs\n",
                                static_cast<long long>(llFirst + i), ch);
                    return false;
                }
            }
        }
        return true;
    }
    REFERENCE_TIME FirstStart() { return m_rtFirstStart; }
    // The last stop time against the exact end of llFrames frames. Each
    // sample's duration is truncated to whole 100 ns units and the stream
    // time advances by it, so at 44.1 kHz the stamps fall behind by less
    // than a unit per sample (at 48 kHz they are exact).
    bool EndsAt(LONGLONG llFrames) {
        std::lock_guard<std::mutex> lock(m_lock);
        const REFERENCE_TIME rtExact = llFrames * kSecond / TwoTrackEngine::kSampleRate;
        const REFERENCE_TIME rtBehind = rtExact - m_rtLastStop;
        if (rtBehind < 0 || rtBehind > static_cast<REFERENCE_TIME>(m_cSamples)) {
            std::printf("sample_player: last stop %lld, exact %lld, %zu samples\n",
                        static_cast<long long>(m_rtLastStop), static_cast<long long>(rtExact),
                        m_cSamples);
            return false;
        }
        return true;
    }

private:
    std::mutex m_lock;
    std::vector<BYTE> m_bytes;
    size_t m_cSamples = 0;
    REFERENCE_TIME m_rtFirstStart = 0;
    REFERENCE_TIME m_rtLastStop = 0;
};

ComPtr<IPin> FirstPin(IBaseFilter* pFilter, PIN_DIRECTION want) {
    ComPtr<IEnumPins> pins;
    ComPtr<IPin> pin;
    if (FAILED(pFilter->EnumPins(&pins))) {
        return pin;
    }
    while (pins->Next(1, pin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        PIN_DIRECTION dir;
        if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == want) {
            return pin;
        }
    }
    pin.Reset();
    return pin;
}

// Runs the graph to its end and stops it. Waits on the event queue rather
// than with WaitForCompletion (Wine's returns at once on a second run of
// the same graph), and stops before it drains the rest: Stop waits for the
// streaming thread, after which every event it raised is queued.
// EC_ERRORABORT follows the end of stream, so it shows up only then.
HRESULT PlayToTheEnd(IGraphBuilder* pGraph, DWORD dwTailMs) {
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf()));
    pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf()));
    if (!control || !events || FAILED(control->Run())) {
        return E_FAIL;
    }
    HRESULT hrAbort = S_OK;
    bool bComplete = false;
    for (DWORD waited = 0; !bComplete && waited < 20000;) {
        long ev = 0;
        LONG_PTR p1 = 0, p2 = 0;
        if (events->GetEvent(&ev, &p1, &p2, 100) != S_OK) {
            waited += 100;
            continue;
        }
        bComplete = ev == EC_COMPLETE;
        if (ev == EC_ERRORABORT) {
            hrAbort = static_cast<HRESULT>(p1);
        }
        events->FreeEventParams(ev, p1, p2);
    }
    // A real renderer may report completion before its last audio is heard.
    Sleep(dwTailMs);
    control->Stop();
    long ev = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (events->GetEvent(&ev, &p1, &p2, 0) == S_OK) {
        if (ev == EC_ERRORABORT) {
            hrAbort = static_cast<HRESULT>(p1);
        }
        events->FreeEventParams(ev, p1, p2);
    }
    return !bComplete ? VFW_E_TIMEOUT : hrAbort;
}

// A new filter from the DLL beside this program: its class factory, no
// registration.
ComPtr<IBaseFilter> CreateFilter() {
    ComPtr<IBaseFilter> filter;
    HMODULE hModule = LoadLibraryW(L"KvTrksRd.dll");
    if (hModule == nullptr) {
        return filter;
    }
    typedef HRESULT(STDAPICALLTYPE * PfnGetClassObject)(REFCLSID, REFIID, void**);
    auto pfnGet = reinterpret_cast<PfnGetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllGetClassObject")));
    ComPtr<IClassFactory> factory;
    if (pfnGet != nullptr && SUCCEEDED(pfnGet(CLSID_KvTracksReader, IID_PPV_ARGS(&factory)))) {
        factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter));
    }
    // The DLL stays loaded: FreeLibrary only once DllCanUnloadNow says S_OK.
    return filter;
}

int PlayIntoTheGrabber(IBaseFilter* pFilter) {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> grabberFilter, renderer;
    ComPtr<ISampleGrabber> grabber;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
    CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&grabberFilter));
    CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer));
    if (!graph || !grabberFilter || !renderer) {
        std::printf("sample_player: no filter graph, Sample Grabber or Null Renderer\n");
        return 2;
    }
    grabberFilter->QueryInterface(kIidSampleGrabber,
                                  reinterpret_cast<void**>(grabber.GetAddressOf()));
    CRecorder recorder;
    CHECK(grabber && grabber->SetCallback(&recorder, 0) == S_OK);

    CHECK(graph->AddFilter(pFilter, L"Korvane Tracks Reader") == S_OK);
    CHECK(graph->AddFilter(grabberFilter.Get(), L"Sample Grabber") == S_OK);
    CHECK(graph->AddFilter(renderer.Get(), L"Null Renderer") == S_OK);
    ComPtr<IPin> out = FirstPin(pFilter, PINDIR_OUTPUT);
    ComPtr<IPin> grabberIn = FirstPin(grabberFilter.Get(), PINDIR_INPUT);
    ComPtr<IPin> grabberOut = FirstPin(grabberFilter.Get(), PINDIR_OUTPUT);
    ComPtr<IPin> rendererIn = FirstPin(renderer.Get(), PINDIR_INPUT);
    if (!out || !grabberIn || !grabberOut || !rendererIn ||
        FAILED(graph->ConnectDirect(out.Get(), grabberIn.Get(), nullptr)) ||
        FAILED(graph->ConnectDirect(grabberOut.Get(), rendererIn.Get(), nullptr))) {
        std::printf("sample_player: the graph does not connect\n");
        return 2;
    }
    // No clock: the renderer does not wait, the graph runs at full speed.
    ComPtr<IMediaFilter> timing;
    CHECK(graph.As(&timing) == S_OK && timing->SetSyncSource(nullptr) == S_OK);

    // The whole mix, stamped from 0.
    CHECK(PlayToTheEnd(graph.Get(), 0) == S_OK);
    CHECK(recorder.Holds(0, TwoTrackEngine::kLength));
    CHECK(recorder.FirstStart() == 0);
    CHECK(recorder.EndsAt(TwoTrackEngine::kLength));

    // A seek to 1 s with a stop at 2 s, on the pin's IMediaSeeking (media
    // time): the frames from 44100 to 88200, stamped from 0 again.
    ComPtr<IMediaSeeking> seeking;
    CHECK(out.As(&seeking) == S_OK);
    REFERENCE_TIME rtStart = 1 * kSecond, rtStop = 2 * kSecond;
    CHECK(seeking->SetPositions(&rtStart, AM_SEEKING_AbsolutePositioning, &rtStop,
                                AM_SEEKING_AbsolutePositioning) == S_OK);
    recorder.Clear();
    CHECK(PlayToTheEnd(graph.Get(), 0) == S_OK);
    CHECK(recorder.Holds(TwoTrackEngine::kSampleRate, TwoTrackEngine::kSampleRate));
    CHECK(recorder.FirstStart() == 0);
    CHECK(recorder.EndsAt(TwoTrackEngine::kSampleRate));

    grabber->SetCallback(nullptr, 0);
    graph->RemoveFilter(pFilter);
    return g_failures == 0 ? 0 : 1;
}

// The mix as a 44.1 kHz stereo 32-bit float WAV: what a renderer should
// play.
bool WriteReference(const char* pszPath) {
    FILE* f = std::fopen(pszPath, "wb");
    if (f == nullptr) {
        return false;
    }
    const DWORD cbData = static_cast<DWORD>(TwoTrackEngine::kLength) * kFrameBytes;
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    wfx.nChannels = TwoTrackEngine::kChannels;
    wfx.nSamplesPerSec = TwoTrackEngine::kSampleRate;
    wfx.wBitsPerSample = 32;
    wfx.nBlockAlign = static_cast<WORD>(kFrameBytes);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    const DWORD cbFormat = 16, cbRiff = 4 + 8 + cbFormat + 8 + cbData;
    bool ok = std::fwrite("RIFF", 1, 4, f) == 4 && std::fwrite(&cbRiff, 4, 1, f) == 1 &&
              std::fwrite("WAVEfmt ", 1, 8, f) == 8 && std::fwrite(&cbFormat, 4, 1, f) == 1 &&
              std::fwrite(&wfx, 1, cbFormat, f) == cbFormat && std::fwrite("data", 1, 4, f) == 4 &&
              std::fwrite(&cbData, 4, 1, f) == 1;
    for (LONGLONG i = 0; ok && i < TwoTrackEngine::kLength; ++i) {
        for (int ch = 0; ok && ch < TwoTrackEngine::kChannels; ++ch) {
            const float v = TwoTrackEngine::ExpectedSample(i, ch);
            ok = std::fwrite(&v, sizeof v, 1, f) == 1;
        }
    }
    return std::fclose(f) == 0 && ok;
}

int PlayIntoTheRenderer(IBaseFilter* pFilter, const char* pszReference) {
    if (pszReference != nullptr && !WriteReference(pszReference)) {
        std::printf("sample_player: cannot write %s\n", pszReference);
        return 2;
    }
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> renderer;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&graph));
    CoCreateInstance(CLSID_DSoundRender, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer));
    if (!graph || !renderer) {
        std::printf("sample_player: no filter graph or DirectSound Renderer\n");
        return 2;
    }
    CHECK(graph->AddFilter(pFilter, L"Korvane Tracks Reader") == S_OK);
    CHECK(graph->AddFilter(renderer.Get(), L"DirectSound Renderer") == S_OK);
    // Float output: Render would look for a renderer registered for it and
    // find none where the audio renderers are registered for PCM only;
    // connect the renderer directly.
    ComPtr<IPin> out = FirstPin(pFilter, PINDIR_OUTPUT);
    ComPtr<IPin> in = FirstPin(renderer.Get(), PINDIR_INPUT);
    if (!out || !in || FAILED(graph->ConnectDirect(out.Get(), in.Get(), nullptr))) {
        std::printf("sample_player: the renderer does not connect (no audio device?)\n");
        return 2;
    }
    // The renderer's clock paces the run; wait half a second after the
    // completion, which a renderer may send before its last audio is heard.
    CHECK(PlayToTheEnd(graph.Get(), 500) == S_OK);
    graph->RemoveFilter(pFilter);
    return g_failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const bool bRenderer = argc > 1 && std::strcmp(argv[1], "renderer") == 0;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 2;
    }
    int rc = 2;
    {
        ComPtr<IBaseFilter> filter = CreateFilter();
        ComPtr<IKvTracksReader> reader;
        if (!filter || FAILED(filter.As(&reader))) {
            std::printf("sample_player: KvTrksRd.dll beside the program does not load\n");
        } else {
            // The filter takes its own reference; ours goes at once. The
            // engine then lives until the filter (and its pin) let it go.
            IKvTracks* pTracks = TwoTrackEngine::Create();
            CHECK(reader->SetTracks(pTracks) == S_OK);
            pTracks->Release();
            rc = bRenderer ? PlayIntoTheRenderer(filter.Get(), argc > 2 ? argv[2] : nullptr)
                           : PlayIntoTheGrabber(filter.Get());
        }
    }
    CoUninitialize();
    std::printf("sample_player: %s, %d failed checks\n", bRenderer ? "renderer" : "grabber",
                g_failures);
    return rc;
}
