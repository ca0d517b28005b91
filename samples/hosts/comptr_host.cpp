// A modern C++ host built against the installed SDK alone: every interface
// is held in Microsoft::WRL::ComPtr and asked for with IID_PPV_ARGS or
// ComPtr::As, so each SDK interface must carry its id for __uuidof. It plays
// a graph (the filter into Wine's or Windows' Null Renderer) whose engine
// fails a Read, and tells the failure the way the host guide shows: after
// the completion, stop the graph and drain the event queue for
// EC_ERRORABORT. Exits 0 when every check holds; each failed check is
// printed.
#include <windows.h>
#include <dshow.h>

#include <wrl/client.h>

#include <cstdio>

#include <initguid.h>

#include <KvTrksRd/KvTrksRd.h>

using Microsoft::WRL::ComPtr;

namespace {

int g_failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::printf("comptr_host: line %d: %s\n", __LINE__, #cond);                            \
            ++g_failures;                                                                          \
        }                                                                                          \
    } while (0)

// {C1F400A4-3F08-11D3-9F0B-006008039E37}
const CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

const HRESULT kReadFailure = HRESULT_FROM_WIN32(ERROR_NOT_READY);
const int kGoodReads = 3;

// One object is the engine's tracks object and each reader it hands out:
// ten seconds of 16-bit stereo silence at 48 kHz whose Read fails after
// kGoodReads reads.
class CFailingEngine final : public IKvTracks, public IKvAudioReader {
public:
    // IUnknown, shared by both interfaces.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == __uuidof(IUnknown) || riid == __uuidof(IKvTracks)) {
            *ppv = static_cast<IKvTracks*>(this);
        } else if (riid == __uuidof(IKvAudioReader)) {
            *ppv = static_cast<IKvAudioReader*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return InterlockedDecrement(&m_cRef); }

    // IKvTracks
    STDMETHODIMP_(BOOL) IsPassThroughSource() override { return FALSE; }
    STDMETHODIMP GetSourceExtension(char*, int) override { return S_OK; }
    STDMETHODIMP GetSampleRate(int* pn) override { return Give(pn, 48000); }
    STDMETHODIMP GetBitsPerSample(int* pn) override { return Give(pn, 16); }
    STDMETHODIMP GetChannelCount(int* pn) override { return Give(pn, 2); }
    STDMETHODIMP GetLength(LONGLONG* pll) override { return Give(pll, 480000); }
    STDMETHODIMP GetStartPosition(LONGLONG* pll) override { return Give(pll, 0); }
    STDMETHODIMP GetTrackState(int, BOOL* pb) override { return Give(pb, TRUE); }
    STDMETHODIMP GetTrackId(DWORD* pdw) override { return Give(pdw, 1); }
    STDMETHODIMP CreateReader(IKvAudioReader** pp, int) override {
        return QueryInterface(IID_PPV_ARGS(pp));
    }

    // IKvAudioReader
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE*, void*) override { return E_NOTIMPL; }
    STDMETHODIMP SetRange(LONGLONG*, LONGLONG*) override { return S_OK; }
    STDMETHODIMP SetReaderOption(int) override { return S_OK; }
    STDMETHODIMP Start() override { return S_OK; }
    STDMETHODIMP SetPlainDownstream(BOOL) override { return S_OK; }
    STDMETHODIMP Read(BYTE* pBuffer, DWORD cbRequest, DWORD* pcbRead, double* pAmount) override {
        if (InterlockedIncrement(&m_cReads) > kGoodReads) {
            return kReadFailure;
        }
        ZeroMemory(pBuffer, cbRequest);
        *pcbRead = cbRequest;
        *pAmount = cbRequest;
        return S_OK;
    }
    STDMETHODIMP_(BOOL) IsContinuous() override { return TRUE; }
    STDMETHODIMP GetProfile(void*, void*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return S_OK; }

    LONG Count() const { return m_cRef; }

private:
    template <class T, class V> static HRESULT Give(T* p, V v) {
        *p = static_cast<T>(v);
        return S_OK;
    }
    LONG m_cRef = 1;
    LONG m_cReads = 0;
};

bool SameId(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, b) != FALSE;
}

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

// Plays the filter into a Null Renderer without a clock and returns what
// the host learns: the completion code and the EC_ERRORABORT code (S_OK
// when none came).
void PlayToTheEnd(IBaseFilter* pFilter, long* plCompletion, HRESULT* phrAbort) {
    ComPtr<IGraphBuilder> graph;
    ComPtr<IBaseFilter> renderer;
    CHECK(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                           IID_PPV_ARGS(&graph)) == S_OK);
    CHECK(CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer)) ==
          S_OK);
    if (!graph || !renderer) {
        return;
    }
    CHECK(graph->AddFilter(pFilter, L"Korvane Tracks Reader") == S_OK);
    CHECK(graph->AddFilter(renderer.Get(), L"Null Renderer") == S_OK);
    ComPtr<IPin> out = FirstPin(pFilter, PINDIR_OUTPUT);
    ComPtr<IPin> in = FirstPin(renderer.Get(), PINDIR_INPUT);
    CHECK(out && in);
    if (!out || !in) {
        return;
    }
    CHECK(graph->ConnectDirect(out.Get(), in.Get(), nullptr) == S_OK);
    ComPtr<IMediaSeeking> seeking;
    CHECK(out.As(&seeking) == S_OK);

    ComPtr<IMediaFilter> timing;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    CHECK(graph.As(&timing) == S_OK && graph.As(&control) == S_OK);
    // mingw-w64 10's control.h gives IMediaEvent no __uuidof: its id by name.
    CHECK(graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf())) ==
          S_OK);
    if (!timing || !control || !events) {
        return;
    }
    CHECK(timing->SetSyncSource(nullptr) == S_OK); // as fast as the graph runs
    CHECK(SUCCEEDED(control->Run()));

    // The host guide's code: end of stream reaches the renderer before the
    // filter raises EC_ERRORABORT, so the completion comes first; Stop waits
    // for the streaming thread, after which every event it raised is queued.
    CHECK(events->WaitForCompletion(10000, plCompletion) == S_OK);
    CHECK(control->Stop() == S_OK);
    long lEvent = 0;
    LONG_PTR lParam1 = 0, lParam2 = 0;
    while (events->GetEvent(&lEvent, &lParam1, &lParam2, 0) == S_OK) {
        if (lEvent == EC_ERRORABORT) {
            *phrAbort = static_cast<HRESULT>(lParam1);
        }
        events->FreeEventParams(lEvent, lParam1, lParam2);
    }
    CHECK(graph->RemoveFilter(pFilter) == S_OK);
}

typedef HRESULT(STDAPICALLTYPE* PfnGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* PfnCanUnloadNow)();

} // namespace

int main() {
    // Each interface's __uuidof is its IID_ constant.
    CHECK(SameId(__uuidof(IKvTracksReader), IID_IKvTracksReader));
    CHECK(SameId(__uuidof(IKvCodecProfile), IID_IKvCodecProfile));
    CHECK(SameId(__uuidof(IKvTracks), IID_IKvTracks));
    CHECK(SameId(__uuidof(IKvTracksSelection), IID_IKvTracksSelection));
    CHECK(SameId(__uuidof(IKvAudioReader), IID_IKvAudioReader));
    CHECK(SameId(__uuidof(IKvPeerMarker), IID_IKvPeerMarker));

    CHECK(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    HMODULE hModule = LoadLibraryW(L"KvTrksRd.dll");
    CHECK(hModule != nullptr);
    if (hModule == nullptr) {
        return 1;
    }
    auto pfnGetClassObject = reinterpret_cast<PfnGetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllGetClassObject")));
    auto pfnCanUnloadNow = reinterpret_cast<PfnCanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllCanUnloadNow")));
    CHECK(pfnGetClassObject != nullptr && pfnCanUnloadNow != nullptr);
    if (pfnGetClassObject == nullptr || pfnCanUnloadNow == nullptr) {
        return 1;
    }

    CFailingEngine engine;
    {
        ComPtr<IClassFactory> factory;
        ComPtr<IBaseFilter> filter;
        CHECK(pfnGetClassObject(CLSID_KvTracksReader, IID_PPV_ARGS(&factory)) == S_OK);
        if (factory) {
            CHECK(factory->CreateInstance(nullptr, IID_PPV_ARGS(&filter)) == S_OK);
        }
        ComPtr<IKvTracksReader> reader;
        ComPtr<IKvCodecProfile> profile;
        CHECK(filter && filter.As(&reader) == S_OK && filter.As(&profile) == S_OK);
        if (reader) {
            CHECK(reader->SetTracks(static_cast<IKvTracks*>(&engine)) == S_OK);
            ComPtr<IKvTracks> held;
            CHECK(reader->GetTracks(reinterpret_cast<void**>(held.GetAddressOf())) == S_OK);
            CHECK(held.Get() == static_cast<IKvTracks*>(&engine));
            ComPtr<IBaseFilter> back;
            CHECK(reader.As(&back) == S_OK && back.Get() == filter.Get());

            long lCompletion = 0;
            HRESULT hrAbort = S_OK;
            PlayToTheEnd(filter.Get(), &lCompletion, &hrAbort);
            CHECK(lCompletion == EC_COMPLETE);
            CHECK(hrAbort == kReadFailure);
            if (hrAbort != kReadFailure) {
                std::printf("comptr_host: EC_ERRORABORT code 0x%08lX\n",
                            static_cast<unsigned long>(hrAbort));
            }
        }
    }
    CHECK(engine.Count() == 1);
    CHECK(pfnCanUnloadNow() == S_OK);
    CoUninitialize();

    std::printf("comptr_host: %d failed checks\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
