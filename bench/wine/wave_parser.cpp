// Wine's own pipeline on a WAV file: File Source (Async.) -> WAVE Parser ->
// [Sample Grabber ->] Null Renderer, with no clock, run to its end. With the
// grabber (the same tail kvplay --null uses) it counts the samples; without
// it, it is the bare pipeline.
//
//   kv_bench_wave_parser FILE.wav AUDIO_SECONDS
// Exit 77 when Wine's WAVE Parser cannot connect (it needs GStreamer's
// good plugins for i386 inside Wine).
#include "wine/wine_bench.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const CLSID kClsidWaveParser = {
    0xd51bd5a1, 0x7548, 0x11cf, {0xa5, 0x20, 0x00, 0x80, 0xc7, 0x7e, 0xf5, 0x8a}};

// One run: 0 done, 77 when the graph cannot be built, 1 when it fails
// running (*phr says why).
int RunOnce(const std::wstring& path, double audioSeconds, bool bWithGrabber, HRESULT* phr) {
    IGraphBuilder* pGraph = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void**>(&pGraph));
    if (FAILED(hr)) {
        *phr = hr;
        return 77;
    }
    // All start as null, so the clean-up below can tell what was made from what was never reached.
    IBaseFilter* pSource = nullptr;
    IBaseFilter* pParser = nullptr;
    IPin* pSourceOut = nullptr;
    IPin* pParserIn = nullptr;
    IPin* pParserOut = nullptr;
    WineBench::CCountingGrabber grabber;
    hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(&pSource));
    // From here each step runs only if the one before succeeded. The first failure falls through
    // to the common clean-up with its code still in hr.
    if (SUCCEEDED(hr)) {
        IFileSourceFilter* pFile = nullptr;
        hr = pSource->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&pFile));
        if (SUCCEEDED(hr)) {
            // The file is loaded before the output pin is looked up, since what the source offers
            // there depends on the file.
            hr = pFile->Load(path.c_str(), nullptr);
            pFile->Release();
        }
    }
    if (SUCCEEDED(hr)) {
        hr = pGraph->AddFilter(pSource, L"File Source (Async.)");
    }
    if (SUCCEEDED(hr)) {
        hr = CoCreateInstance(kClsidWaveParser, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              reinterpret_cast<void**>(&pParser));
    }
    if (SUCCEEDED(hr)) {
        hr = pGraph->AddFilter(pParser, L"Wave Parser");
    }
    if (SUCCEEDED(hr)) {
        pSourceOut = WineBench::FirstPin(pSource, PINDIR_OUTPUT);
        pParserIn = WineBench::FirstPin(pParser, PINDIR_INPUT);
        // ConnectDirect joins just these two pins and adds no filters between them, so the
        // measured chain is exactly the one built here. A missing pin counts as a failed
        // connection.
        hr = pSourceOut && pParserIn ? pGraph->ConnectDirect(pSourceOut, pParserIn, nullptr)
                                     : E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        // Looked up only after the input is connected, because a parser knows its output from the
        // stream it has been given.
        pParserOut = WineBench::FirstPin(pParser, PINDIR_OUTPUT);
        hr = pParserOut
                 ? WineBench::AddSinkTail(pGraph, pParserOut, bWithGrabber ? &grabber : nullptr)
                 : E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        hr = WineBench::RemoveClock(pGraph);
    }
    // Noted before the run, as RunToEnd overwrites hr. This is what separates a pipeline that
    // cannot be built (77) from one that was built and then failed (1).
    bool bBuilt = SUCCEEDED(hr);
    double seconds = 0;
    if (bBuilt) {
        hr = WineBench::RunToEnd(pGraph, 600000, &seconds);
    }
    // Runs on success and on failure alike. Pins go first, then filters, then the graph, all while
    // the grabber, a local of this function, still exists. The casts give the list one element
    // type.
    for (IUnknown* p : {static_cast<IUnknown*>(pSourceOut), static_cast<IUnknown*>(pParserIn),
                        static_cast<IUnknown*>(pParserOut), static_cast<IUnknown*>(pSource),
                        static_cast<IUnknown*>(pParser), static_cast<IUnknown*>(pGraph)}) {
        if (p != nullptr) {
            p->Release();
        }
    }
    *phr = hr;
    if (!bBuilt) {
        return 77;
    }
    if (FAILED(hr)) {
        return 1;
    }
    // Only a run through the grabber has samples to count; a zero count gives 0.0 in the per-piece
    // fields instead of a division by zero. The bare run is therefore judged by seconds and rtf,
    // the audio length over the wall time: 60 s played in 0.5 s is 120.0.
    const LONG samples = grabber.Samples();
    std::printf("{\"name\": \"%s\", \"pieces\": %ld, \"piece_bytes\": %.1f, \"seconds\": %.6f, "
                "\"ns_per_piece\": %.1f, \"audio_seconds\": %.3f, \"rtf\": %.1f}\n",
                bWithGrabber ? "wine_wave_parser_grabber" : "wine_wave_parser",
                static_cast<long>(samples),
                samples ? double(grabber.Bytes()) / double(samples) : 0.0, seconds,
                samples ? seconds * 1e9 / double(samples) : 0.0, audioSeconds,
                seconds > 0 ? audioSeconds / seconds : 0.0);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_bench_wave_parser FILE.wav AUDIO_SECONDS\n");
        return 2;
    }
    const std::string narrow = argv[1];
    // Each byte becomes one wide character with no code page conversion, which keeps plain ASCII
    // paths intact.
    const std::wstring path(narrow.begin(), narrow.end());
    const double audioSeconds = std::atof(argv[2]);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int rc = 0;
    // The run with the grabber comes first, then the bare one. The first result other than 0 ends
    // the loop and becomes the exit code, so a pipeline that cannot connect is reported once, as
    // 77.
    for (bool bWithGrabber : {true, false}) {
        HRESULT hr = S_OK;
        rc = RunOnce(path, audioSeconds, bWithGrabber, &hr);
        if (rc != 0) {
            // hr holds the code of the step that failed, since the clean-up in RunOnce leaves it
            // unchanged.
            std::fprintf(stderr, "Wine's WAVE pipeline %s: 0x%08lx\n",
                         rc == 77 ? "does not connect" : "failed", static_cast<unsigned long>(hr));
            break;
        }
    }
    CoUninitialize();
    return rc;
}
