// The ceiling of any source filter delivering 16-bit stereo 48 kHz pieces
// of a sixteenth of a second into Wine's Null Renderer: a source filter of
// our frame whose worker does nothing per piece but GetBuffer, one copy of
// the piece from the bench engine's ring (walked as its readers walk it),
// the length, times and sync point, Deliver and Release, on its own
// streaming thread, with the allocator properties the reader filter
// negotiates (3 buffers of an eighth of a second, aligned to the frame).
// What the reader filter costs above this loop, in the same graph, is the
// reader filter's own.
//
//   kv_bench_ceiling_loop SECONDS
#include "frame/frame.h"
#include "support/bench_engine.h"
#include "wine/wine_bench.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kRate = 48000;
constexpr WORD kBlockAlign = 4;
constexpr LONG kPieceBytes = kRate / 16 * kBlockAlign;
constexpr LONG kSampleBytes = kRate / 8 * kBlockAlign;
constexpr REFERENCE_TIME kPieceUnits = 625000;

class CLoopFilter;

class CLoopStream : public CSourceStream {
public:
    CLoopStream(HRESULT* phr, CLoopFilter* pFilter, LONGLONG pieces);

protected:
    HRESULT GetMediaType(CMediaType* pmt) override {
        WAVEFORMATEX wfx = {};
        wfx.wFormatTag = WAVE_FORMAT_PCM;
        wfx.nChannels = 2;
        wfx.nSamplesPerSec = kRate;
        wfx.wBitsPerSample = 16;
        wfx.nBlockAlign = kBlockAlign;
        wfx.nAvgBytesPerSec = kRate * kBlockAlign;
        return CreateAudioMediaType(&wfx, pmt, TRUE);
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override {
        pRequest->cBuffers = 3;
        pRequest->cbBuffer = kSampleBytes;
        pRequest->cbAlign = kBlockAlign;
        ALLOCATOR_PROPERTIES actual = {};
        const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
        if (FAILED(hr)) {
            return hr;
        }
        return actual.cbBuffer < kSampleBytes ? E_FAIL : S_OK;
    }
    HRESULT FillBuffer(IMediaSample* pSample) override {
        if (m_piece >= m_pieces) {
            return S_FALSE;
        }
        BYTE* pData = nullptr;
        pSample->GetPointer(&pData);
        const BYTE* pRing = CBenchEngine::Source();
        const size_t cbRing = CBenchEngine::SourceBytes();
        size_t done = 0;
        while (done < size_t(kPieceBytes)) {
            const size_t n = std::min(size_t(kPieceBytes) - done, cbRing - m_off);
            std::memcpy(pData + done, pRing + m_off, n);
            done += n;
            m_off = (m_off + n) % cbRing;
        }
        REFERENCE_TIME tStart = m_piece * kPieceUnits;
        REFERENCE_TIME tStop = tStart + kPieceUnits;
        pSample->SetActualDataLength(kPieceBytes);
        pSample->SetTime(&tStart, &tStop);
        pSample->SetSyncPoint(TRUE);
        ++m_piece;
        return S_OK;
    }

private:
    const LONGLONG m_pieces;
    LONGLONG m_piece = 0;
    size_t m_off = 0;
};

class CLoopFilter : public CSource {
public:
    CLoopFilter(HRESULT* phr, LONGLONG pieces) : CSource(TEXT("ceiling loop"), nullptr, GUID_NULL) {
        m_pStream = new CLoopStream(phr, this, pieces);
    }

private:
    CLoopStream* m_pStream; // owned by CSource once added
};

CLoopStream::CLoopStream(HRESULT* phr, CLoopFilter* pFilter, LONGLONG pieces)
    : CSourceStream(TEXT("ceiling loop pin"), phr, pFilter, L"Out"), m_pieces(pieces) {}

int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "%s: 0x%08lx\n", what, static_cast<unsigned long>(hr));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv_bench_ceiling_loop SECONDS\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    const LONGLONG pieces = LONGLONG(seconds * 16);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CBenchEngine::Source(); // the ring is made before the run
    HRESULT hr = S_OK;
    CLoopFilter* pLoop = new CLoopFilter(&hr, pieces);
    pLoop->AddRef();
    IGraphBuilder* pGraph = nullptr;
    hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                          reinterpret_cast<void**>(&pGraph));
    if (FAILED(hr)) {
        return Fail("no filter graph", hr);
    }
    pGraph->AddFilter(pLoop, L"ceiling loop");
    IPin* pOut = WineBench::FirstPin(pLoop, PINDIR_OUTPUT);
    if (pOut == nullptr || FAILED(hr = WineBench::AddSinkTail(pGraph, pOut, nullptr))) {
        return Fail("cannot connect the Null Renderer", hr);
    }
    WineBench::RemoveClock(pGraph);
    double wall = 0;
    if (FAILED(hr = WineBench::RunToEnd(pGraph, 600000, &wall))) {
        return Fail("the run failed", hr);
    }
    std::printf("{\"name\": \"wine_ceiling_loop\", \"pieces\": %lld, \"piece_bytes\": %ld, "
                "\"seconds\": %.6f, \"ns_per_piece\": %.1f, \"audio_seconds\": %.3f, "
                "\"rtf\": %.1f}\n",
                static_cast<long long>(pieces), static_cast<long>(kPieceBytes), wall,
                pieces ? wall * 1e9 / double(pieces) : 0.0, seconds,
                wall > 0 ? seconds / wall : 0.0);
    std::fflush(stdout);
    pOut->Release();
    pGraph->Release();
    pLoop->Release();
    CoUninitialize();
    return 0;
}
