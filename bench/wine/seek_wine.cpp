// Seek latency of KvTrksRd.dll in Wine's graph: the filter on a ten-hour
// CBenchEngine source, through Wine's Sample Grabber to its Null Renderer
// with no clock; SetPositions on the graph's IMediaSeeking while it runs,
// timed to the first sample of the new run at the grabber. Median and 99th
// percentile.
//
//   kv_bench_seek_wine SEEKS
#include "support/bench_engine.h"
#include "wine/wine_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Prints the failed step with its HRESULT and returns 1, so that main can return the result as its
// exit code.
int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "%s: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const int seeks = argc > 1 ? std::atoi(argv[1]) : 1000;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    BenchFormat format;
    // Ten hours at 48000 Hz is 1,728,000,000 frames. The cast comes before the multiplication, so
    // higher rates do not overflow an int.
    format.lengthFrames = LONGLONG(format.sampleRate) * 36000;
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
    pGraph->AddFilter(pFilter, L"Korvane Tracks Reader");
    IPin* pOut = WineBench::FirstPin(pFilter, PINDIR_OUTPUT);
    WineBench::CCountingGrabber grabber;
    if (FAILED(hr = WineBench::AddSinkTail(pGraph, pOut, &grabber))) {
        return Fail("cannot connect to the grabber and renderer", hr);
    }
    WineBench::RemoveClock(pGraph);
    IMediaControl* pControl = nullptr;
    IMediaSeeking* pSeeking = nullptr;
    pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&pControl));
    pGraph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&pSeeking));
    if (pControl == nullptr || pSeeking == nullptr) {
        return Fail("no IMediaControl or IMediaSeeking", E_NOINTERFACE);
    }
    // Armed before Run, because the first sample may arrive before Run returns. Waiting for it
    // makes sure that the first timed seek meets a graph that is already streaming.
    grabber.Arm();
    if (FAILED(hr = pControl->Run()) || grabber.WaitForNewRun(10000) == 0) {
        return Fail("the graph does not play", hr);
    }

    std::vector<double> us;
    // The fixed seed gives the same sequence of positions in every run, so results can be
    // compared.
    uint32_t lcg = 12345;
    for (int i = 0; i < seeks; ++i) {
        lcg = lcg * 1664525u + 1013904223u;
        // Targets are whole seconds from 0 to 34999, in 100 ns units; the first is 23868 s. All
        // lie at least 1000 s before the end, so a seek does not run into the end of the stream.
        REFERENCE_TIME rtTo = REFERENCE_TIME(lcg % 35000u) * 10000000;
        // Armed before the clock is read and before the seek, so arming is not timed and an early
        // first sample is not missed.
        grabber.Arm();
        const double t0 = WineBench::Now();
        hr = pSeeking->SetPositions(&rtTo, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning);
        if (FAILED(hr)) {
            return Fail("SetPositions", hr);
        }
        // The result is a point in time on the same clock as t0, with 0 for a timeout, so the
        // difference includes the SetPositions call itself.
        const double t1 = grabber.WaitForNewRun(5000);
        if (t1 == 0) {
            return Fail("no first sample of the new position", E_FAIL);
        }
        us.push_back((t1 - t0) * 1e6);
    }
    // Streaming ends before the results are worked out and the interfaces released.
    pControl->Stop();
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        // Percentiles are picked by index from the sorted times: of 1000 seeks the median is
        // element 500, the 99th percentile element 990 and the maximum element 999. With no seeks
        // nothing is printed.
        std::printf("{\"name\": \"wine_seek\", \"seeks\": %d, \"median_us\": %.1f, "
                    "\"p99_us\": %.1f, \"max_us\": %.1f}\n",
                    int(us.size()), us[us.size() / 2],
                    us[std::min(us.size() - 1, us.size() * 99 / 100)], us.back());
    }
    // All interfaces are given back before CoUninitialize, and while the grabber, a local of main,
    // still exists.
    pSeeking->Release();
    pControl->Release();
    pOut->Release();
    pReader->Release();
    pFilter->Release();
    pGraph->Release();
    pEngine->Release();
    CoUninitialize();
    return 0;
}
