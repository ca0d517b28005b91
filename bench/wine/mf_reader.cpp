// The source reader drained as fast as it reads, over two media sources on
// the same WAV file, in turn, round by round: (a) the Korvane Tracks Media
// Source (KvTrksMf.dll beside the program) over the reference engine
// playing the file, (b) Wine's own source for the file from the source
// resolver, (c) (a) with its buffer duration set to Wine's piece, so that
// both make as many samples. Neither reader is given an output type: both read the file's
// PCM as the source delivers it. The timed window is the drain, from the
// first ReadSample to the end of the stream; making the source and the
// reader is timed apart (open_s). What each source makes: the samples and
// buffers counted at its module's import table when it imports them ("made"
// is then samples plus buffers), else the samples new to the consumer
// ("made" is samples; the buffers go with them); "playing" starts after the
// first kWarmup samples.
//
//   kv_bench_mf_reader FILE.wav AUDIO_SECONDS ROUNDS
// Prints one JSON object a line per drain. Exit 77 when Wine resolves no
// source for the file.
#include "mf/support/mf_alloc_count.h"
#include "platform/com_ref.h"
#include "platform/platform.h"
#include "refengine/com/ref_engine.h"
#include "wine/wine_bench.h"

#include <KvTrksRd/KvTrksMf.h>
#include <KvTrksRd/KvTrksRd.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kWarmup = 16;

// The consumer's mark on a sample it has had: {6d1c7f4e-3b8a-4c2e-9f15-2a7b9e0c4d63}.
const GUID kSeen = {0x6d1c7f4e, 0x3b8a, 0x4c2e, {0x9f, 0x15, 0x2a, 0x7b, 0x9e, 0x0c, 0x4d, 0x63}};

struct Drain {
    HRESULT hr = S_OK;
    double openSeconds = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    long long samples = 0;
    long long bytes = 0;
    long madeWarmup = 0;  // samples plus buffers the source made in the first kWarmup
    long madePlaying = 0; // and after
    int patched = 0;      // import entries counted in the source's module
    bool countedAtImports = false;
    long unseen = 0; // samples without the consumer's mark
};

double ProcessCpuSeconds() {
    FILETIME c, e, k, u;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
    auto s = [](const FILETIME& f) {
        return double((ULONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    return s(k) + s(u);
}

HRESULT OurSource(const std::string& path, LONG lBufferMs, IMFMediaSource** ppSource) {
    static HMODULE hModule = LoadLibraryW(L"KvTrksMf.dll");
    auto pfn = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllGetClassObject")));
    if (pfn == nullptr) {
        return E_FAIL;
    }
    CComRef<IClassFactory> pFactory;
    HRESULT hr = pfn(CLSID_KvTracksMediaSource, IID_IClassFactory, pFactory.AsVoid());
    CComRef<IMFMediaSource> pSource;
    if (SUCCEEDED(hr)) {
        hr = pFactory->CreateInstance(nullptr, IID_IMFMediaSource, pSource.AsVoid());
    }
    CKvRefEngine* pEngine = nullptr;
    if (SUCCEEDED(hr)) {
        try {
            pEngine = CKvRefEngine::Create();
            pEngine->AddTrackFile(path, 0);
        } catch (...) {
            hr = E_FAIL;
        }
    }
    CComRef<IKvTracksReader> pControl;
    if (SUCCEEDED(hr)) {
        hr = pSource->QueryInterface(IID_IKvTracksReader, pControl.AsVoid());
    }
    if (SUCCEEDED(hr) && lBufferMs > 0) {
        hr = pControl->SetBufferDuration(lBufferMs);
    }
    if (SUCCEEDED(hr)) {
        hr = pControl->SetTracks(static_cast<IKvTracks*>(pEngine));
    }
    if (pEngine != nullptr) {
        pEngine->Release(); // the source holds it
    }
    if (FAILED(hr)) {
        if (pSource) {
            pSource->Shutdown();
        }
        return hr;
    }
    *ppSource = pSource.Detach();
    return S_OK;
}

HRESULT WineSource(const std::wstring& url, IMFMediaSource** ppSource) {
    CComRef<IMFSourceResolver> pResolver;
    HRESULT hr = MFCreateSourceResolver(&pResolver);
    MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
    CComRef<IUnknown> pObject;
    if (SUCCEEDED(hr)) {
        hr = pResolver->CreateObjectFromURL(url.c_str(), MF_RESOLUTION_MEDIASOURCE, nullptr, &type,
                                            &pObject);
    }
    if (SUCCEEDED(hr)) {
        hr = pObject->QueryInterface(IID_IMFMediaSource, reinterpret_cast<void**>(ppSource));
    }
    return hr;
}

// bOurs: our source, its buffer duration lBufferMs (the default when 0).
Drain Run(bool bOurs, LONG lBufferMs, const std::string& path, const std::wstring& url) {
    Drain d;
    const double t0 = WineBench::Now();
    CComRef<IMFMediaSource> pSource;
    d.hr = bOurs ? OurSource(path, lBufferMs, &pSource) : WineSource(url, &pSource);
    if (FAILED(d.hr)) {
        return d;
    }
    const HMODULE hModule = MfAllocCount::ModuleOf(pSource.Get());
    d.patched = MfAllocCount::Install(hModule);
    // Wine's sources make their samples without importing the calls: there
    // the samples new to the consumer are counted instead (exact while the
    // source does not clear a reused sample's attributes; this one never
    // reuses them). Ours clears them, so it is counted at its imports.
    const bool bCountedAtImports = d.patched > 0;
    CComRef<IMFSourceReader> pReader;
    d.hr = MFCreateSourceReaderFromMediaSource(pSource.Get(), nullptr, &pReader);
    if (FAILED(d.hr)) {
        pSource->Shutdown();
        return d;
    }
    MfAllocCount::Reset();
    const double cpu0 = ProcessCpuSeconds();
    const double t1 = WineBench::Now();
    d.openSeconds = t1 - t0;
    for (;;) {
        DWORD dwFlags = 0;
        LONGLONG rt = 0;
        CComRef<IMFSample> pSample;
        d.hr = pReader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &dwFlags, &rt,
                                   &pSample);
        if (FAILED(d.hr) || (dwFlags & MF_SOURCE_READERF_ERROR)) {
            d.hr = FAILED(d.hr) ? d.hr : E_FAIL;
            break;
        }
        if (pSample) {
            DWORD cb = 0;
            pSample->GetTotalLength(&cb);
            d.bytes += cb;
            // Marked as seen, on both sources alike: a sample without the
            // mark is one the consumer has not had before.
            UINT32 v = 0;
            if (FAILED(pSample->GetUINT32(kSeen, &v))) {
                ++d.unseen;
                pSample->SetUINT32(kSeen, 1);
            }
            if (++d.samples == kWarmup) {
                d.madeWarmup = bCountedAtImports ? MfAllocCount::Made() : d.unseen;
            }
        }
        if (dwFlags & MF_SOURCE_READERF_ENDOFSTREAM) {
            break;
        }
    }
    d.seconds = WineBench::Now() - t1;
    d.cpuSeconds = ProcessCpuSeconds() - cpu0;
    d.madePlaying = (bCountedAtImports ? MfAllocCount::Made() : d.unseen) - d.madeWarmup;
    d.countedAtImports = bCountedAtImports;
    pReader = nullptr;
    pSource->Shutdown();
    return d;
}

void Print(const char* name, int round, double audioSeconds, const Drain& d) {
    const long long playing = d.samples > kWarmup ? d.samples - kWarmup : 0;
    std::printf("{\"name\": \"%s\", \"round\": %d, \"audio_seconds\": %.3f, \"open_s\": %.6f, "
                "\"seconds\": %.6f, \"cpu_s\": %.4f, \"samples\": %lld, \"bytes\": %lld, "
                "\"made_warmup\": %ld, \"made_playing\": %ld, \"allocs_per_sample\": %.6f, "
                "\"counted\": \"%s\"}\n",
                name, round, audioSeconds, d.openSeconds, d.seconds, d.cpuSeconds, d.samples,
                d.bytes, d.madeWarmup, d.madePlaying,
                playing > 0 ? double(d.madePlaying) / double(playing) : 0.0,
                d.countedAtImports ? "imports" : "new samples");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: kv_bench_mf_reader FILE.wav AUDIO_SECONDS ROUNDS\n");
        return 2;
    }
    const std::string path = argv[1];
    const double audioSeconds = std::atof(argv[2]);
    const int rounds = std::atoi(argv[3]);
    std::wstring url(path.size(), L'\0');
    url.resize(MultiByteToWideChar(CP_ACP, 0, path.c_str(), int(path.size()), url.data(),
                                   int(url.size())));
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
        FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
        std::fprintf(stderr, "Media Foundation did not start\n");
        return 1;
    }
    // Wine's piece, from one drain not reported: our source at the same
    // piece size is the like-for-like per sample (its default pieces are a
    // sixteenth of a second).
    const Drain probe = Run(false, 0, path, url);
    if (FAILED(probe.hr)) {
        std::fprintf(stderr, "Wine's source: 0x%08lx\n", static_cast<unsigned long>(probe.hr));
        MFShutdown();
        CoUninitialize();
        return probe.samples > 0 ? 1 : 77;
    }
    const double pieceSeconds = audioSeconds / double(probe.samples > 0 ? probe.samples : 1);
    const LONG lMatchMs = std::max(1L, std::lround(pieceSeconds * 1000));
    std::printf("{\"name\": \"mf_reader_match\", \"buffer_ms\": %ld}\n", lMatchMs);
    struct Kind {
        const char* name;
        bool bOurs;
        LONG lBufferMs;
    };
    const Kind kinds[] = {{"mf_reader_ours", true, 0},
                          {"mf_reader_wine", false, 0},
                          {"mf_reader_ours_matched", true, lMatchMs}};
    int rc = 0;
    for (int round = 1; round <= rounds && rc == 0; ++round) {
        // Which goes first turns round by round, so none always follows
        // the same one.
        for (int k = 0; k < 3 && rc == 0; ++k) {
            const Kind& kind = kinds[(k + round) % 3];
            const Drain d = Run(kind.bOurs, kind.lBufferMs, path, url);
            if (FAILED(d.hr)) {
                std::fprintf(stderr, "%s: 0x%08lx\n", kind.name, static_cast<unsigned long>(d.hr));
                rc = 1;
                break;
            }
            Print(kind.name, round, audioSeconds, d);
        }
    }
    MFShutdown();
    CoUninitialize();
    return rc;
}
