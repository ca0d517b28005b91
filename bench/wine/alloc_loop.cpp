// The bare cost of Wine's memory allocator at a piece size: GetBuffer, a
// copy of the piece from a large source, the length and times set, Release.
// It bounds any filter that delivers through that allocator.
//
//   kv_bench_alloc_loop PIECE_BYTES PIECES
#include "wine/wine_bench.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Times the allocator alone: setup comes before the clock starts, and each pass of the loop stands
// for one delivered piece.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kv_bench_alloc_loop PIECE_BYTES PIECES\n");
        return 2;
    }
    const LONG cbPiece = std::atol(argv[1]);
    const long pieces = std::atol(argv[2]);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMemAllocator* pAlloc = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IMemAllocator, reinterpret_cast<void**>(&pAlloc));
    if (FAILED(hr)) {
        std::fprintf(stderr, "no memory allocator: 0x%08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    // Three buffers of one piece each, with byte alignment and no prefix. The properties must be
    // set before Commit, and GetBuffer succeeds only on a committed allocator.
    ALLOCATOR_PROPERTIES request = {3, cbPiece, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    if (FAILED(pAlloc->SetProperties(&request, &actual)) || FAILED(pAlloc->Commit())) {
        std::fprintf(stderr, "the allocator refused the properties\n");
        return 1;
    }
    const size_t cbSource = size_t(8) << 20;
    // Filling the source writes all its pages now, so their first-touch cost stays out of the
    // timed loop.
    std::vector<BYTE> source(cbSource, 0x5A);
    size_t off = 0;
    const double t0 = WineBench::Now();
    for (long i = 0; i < pieces; ++i) {
        IMediaSample* pSample = nullptr;
        if (FAILED(pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0))) {
            std::fprintf(stderr, "GetBuffer failed\n");
            return 1;
        }
        BYTE* pData = nullptr;
        pSample->GetPointer(&pData);
        // A piece is never split: when the next one would pass the end, it starts again at 0. With
        // 12000-byte pieces 699 fit, and the 700th comes from offset 0.
        if (off + size_t(cbPiece) > cbSource) {
            off = 0;
        }
        std::memcpy(pData, source.data() + off, size_t(cbPiece));
        off += size_t(cbPiece);
        // Times are in 100 ns units, so each piece is stamped 62.5 ms long whatever its bytes;
        // piece 2 runs from 125 to 187.5 ms.
        REFERENCE_TIME rtStart = REFERENCE_TIME(i) * 625000;
        REFERENCE_TIME rtStop = rtStart + 625000;
        pSample->SetActualDataLength(cbPiece);
        pSample->SetTime(&rtStart, &rtStop);
        // Gives the buffer back for the next pass. If samples were kept, GetBuffer would block
        // once the pool was used up.
        pSample->Release();
    }
    const double seconds = WineBench::Now() - t0;
    pAlloc->Decommit();
    pAlloc->Release();
    CoUninitialize();
    std::printf("{\"name\": \"wine_alloc_loop\", \"pieces\": %ld, \"piece_bytes\": %ld, "
                "\"seconds\": %.6f, \"ns_per_piece\": %.1f}\n",
                pieces, static_cast<long>(cbPiece), seconds,
                pieces ? seconds * 1e9 / double(pieces) : 0.0);
    return 0;
}
