// KvTrksRd.dll in Wine's graph on a CBenchEngine source, run to its end with
// no clock: our filter -> [Wine's Sample Grabber ->] Wine's Null Renderer.
// Without kvplay and its engine, this is the filter's own cost under Wine
// next to the platform's. Each line also gives our module's calls into
// kernel32's waiting and signalling functions per piece (import_counter.h):
// its own server calls.
//
//   kv_bench_play_wine SECONDS [BUFFER_MS [bare]]   (bare: the run without
//   the grabber only)
#include "support/bench_engine.h"
#include "wine/import_counter.h"
#include "wine/wine_bench.h"

#include <KvTrksRd/KvTrksRd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "%s: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return 1;
}

// One run to the end; prints its line.
int PlayOnce(double seconds, LONG bufferMs, bool bWithGrabber) {
    BenchFormat format;
    format.lengthFrames = LONGLONG(seconds * format.sampleRate);
    CBenchEngine* pEngine = CBenchEngine::Create(format);
    IGraphBuilder* pGraph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&pGraph));
    if (FAILED(hr)) {
        return Fail("no filter graph", hr);
    }
    IBaseFilter* pFilter = nullptr;
    if (FAILED(hr = WineBench::CreateReaderFilter(&pFilter))) {
        return Fail("cannot create the filter", hr);
    }
    IKvTracksReader* pReader = nullptr;
    pFilter->QueryInterface(IID_IKvTracksReader, reinterpret_cast<void**>(&pReader));
    if (pReader == nullptr || FAILED(hr = pReader->SetTracks(pEngine->Unknown()))) {
        return Fail("SetTracks", hr);
    }
    if (bufferMs > 0 && FAILED(hr = pReader->SetBufferDuration(bufferMs))) {
        return Fail("SetBufferDuration", hr);
    }
    pGraph->AddFilter(pFilter, L"Korvane Tracks Reader");
    IPin* pOut = WineBench::FirstPin(pFilter, PINDIR_OUTPUT);
    WineBench::CCountingGrabber grabber;
    if (FAILED(hr = WineBench::AddSinkTail(pGraph, pOut, bWithGrabber ? &grabber : nullptr))) {
        return Fail("cannot connect downstream", hr);
    }
    WineBench::RemoveClock(pGraph);
    static const int cPatched =
        WineBench::InstallKernelCallCounter(GetModuleHandleW(L"KvTrksRd.dll"));
    WineBench::ResetKernelCalls();
    double wall = 0;
    if (FAILED(hr = WineBench::RunToEnd(pGraph, 600000, &wall))) {
        return Fail("the run failed", hr);
    }
    // Without the grabber the pieces are counted from the piece length:
    // a sixteenth of a second, or the buffer when it is shorter.
    const double pieceSeconds = bufferMs > 0 && bufferMs < 62 ? bufferMs / 1000.0 : 0.0625;
    const double pieces = bWithGrabber ? double(grabber.Samples()) : seconds / pieceSeconds;
    const auto perPiece = [pieces](WineBench::KernelCall kind) {
        return pieces > 0 ? double(WineBench::KernelCalls(kind)) / pieces : 0.0;
    };
    std::printf("{\"name\": \"%s\", \"buffer_ms\": %ld, \"pieces\": %.0f, \"seconds\": %.6f, "
                "\"ns_per_piece\": %.1f, \"audio_seconds\": %.3f, \"rtf\": %.1f, "
                "\"imports_counted\": %d, \"waits_per_piece\": %.4f, "
                "\"signals_per_piece\": %.4f, \"sleeps_per_piece\": %.4f, "
                "\"critical_sections_per_piece\": %.4f, \"objects_per_piece\": %.4f}\n",
                bWithGrabber ? "wine_play_grabber" : "wine_play", static_cast<long>(bufferMs),
                pieces, wall, pieces > 0 ? wall * 1e9 / pieces : 0.0, seconds,
                wall > 0 ? seconds / wall : 0.0, cPatched, perPiece(WineBench::KernelCall::Wait),
                perPiece(WineBench::KernelCall::Signal), perPiece(WineBench::KernelCall::Sleep),
                perPiece(WineBench::KernelCall::Critical), perPiece(WineBench::KernelCall::Object));
    std::fflush(stdout);
    pOut->Release();
    pReader->Release();
    pFilter->Release();
    pGraph->Release();
    pEngine->Release();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kv_bench_play_wine SECONDS [BUFFER_MS [bare]]\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const LONG bufferMs = argc > 2 ? std::atol(argv[2]) : 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const bool bBare = argc > 3 && std::strcmp(argv[3], "bare") == 0;
    int rc = bBare ? 0 : PlayOnce(seconds, bufferMs, true);
    if (rc == 0) {
        rc = PlayOnce(seconds, bufferMs, false);
    }
    CoUninitialize();
    return rc;
}
