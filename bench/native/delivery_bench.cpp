// The native benchmarks: the stream's delivery path into a null sink for
// several formats, buffer durations and run lengths; the copy floors of the
// same samples from the same ring; and the seek latency. One binary, one run, so that the ratios
// compare figures taken side by side.
//
// Own flags (before Google Benchmark's): --kv_smoke shortens every run (CI
// smoke test: a few seconds of audio, 50 seeks).
#include "native/alloc_counter.h"
#include "native/bench_player.h"
#include "native/copy_counter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool g_bSmoke = false;

// Allocations counted, and the time taken, from the first piece at the sink
// to the end of stream: the cost once playing, without the start of the
// worker and the first fill.
std::atomic<uint64_t> g_cAllocFirst{0};
std::atomic<uint64_t> g_cAllocEnd{0};
std::atomic<int64_t> g_nsFirst{0};
std::atomic<int64_t> g_nsEnd{0};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void AllocWindow(bool bEnd) {
    (bEnd ? g_cAllocEnd : g_cAllocFirst).store(AllocCounter::Allocations());
    (bEnd ? g_nsEnd : g_nsFirst).store(NowNs());
}

struct NamedFormat {
    const char* name;
    BenchFormat format;
};

BenchFormat Fmt(int bits, int rate, int channels, double seconds) {
    BenchFormat f;
    f.bitsPerSample = bits;
    f.sampleRate = rate;
    f.channels = channels;
    f.lengthFrames = LONGLONG(seconds * rate);
    return f;
}

double RunSeconds(double seconds) {
    return g_bSmoke ? std::min(seconds, 4.0) : seconds;
}

// Plays the format to its end once per iteration; the time of each run is
// the iteration's time.
void BM_Delivery(benchmark::State& state, BenchFormat format, DWORD bufferMs) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        CBenchPlayer player(format, bufferMs);
        if (!player.Connected()) {
            state.SkipWithError("the pin did not connect");
            CoUninitialize();
            return;
        }
        player.Sink()->SetWindowHook(AllocWindow);
        double seconds = 0;
        uint64_t pieces = 0;
        uint64_t bytes = 0;
        uint64_t allocs = 0;
        uint64_t windowPieces = 0;
        double windowSeconds = 0;
        uint64_t moved = 0;
        uint64_t movedBefore = CopyCounter::Bytes();
        for (auto _ : state) {
            const PlayResult r = player.PlayOnce();
            if (!r.bComplete) {
                state.SkipWithError("no end of stream");
                break;
            }
            state.SetIterationTime(r.seconds);
            seconds += r.seconds;
            pieces += r.pieces;
            bytes += r.bytes;
            allocs += g_cAllocEnd.load() - g_cAllocFirst.load();
            windowPieces += r.pieces - 1;
            windowSeconds += double(g_nsEnd.load() - g_nsFirst.load()) / 1e9;
            moved += CopyCounter::Bytes() - movedBefore;
            movedBefore = CopyCounter::Bytes();
        }
        const double audioSeconds = format.Seconds() * double(state.iterations());
        if (pieces != 0 && seconds > 0) {
            // Per piece once playing (the pieces after the first, to the end
            // of stream), and per piece of the whole run from the start.
            state.counters["ns_per_piece"] =
                windowPieces == 0 ? 0.0 : windowSeconds * 1e9 / double(windowPieces);
            state.counters["ns_per_piece_from_start"] = seconds * 1e9 / double(pieces);
            state.counters["piece_bytes"] = double(bytes) / double(pieces);
            state.counters["MBps"] = double(bytes) / seconds / 1e6;
            state.counters["rtf"] = audioSeconds / seconds;
            state.counters["ns_per_audio_s"] = seconds * 1e9 / audioSeconds;
            state.counters["pieces_per_audio_s"] = double(pieces) / audioSeconds;
            state.counters["allocs_per_piece"] =
                windowPieces == 0 ? 0.0 : double(allocs) / double(windowPieces);
            // Bytes that memcpy moved (the engine's read into the sample and
            // the split's copies) per byte delivered, over the whole runs.
            state.counters["bytes_moved_per_byte"] = double(moved) / double(bytes);
        }
    }
    CoUninitialize();
}

// The copy floors, from the ring the bench engine's readers copy from,
// walked as they walk it (a filled sample's bytes after the last one's,
// wrapping at the ring's end), into three destinations of a sample's size
// used in turn as the allocator's pool reuses its samples. One iteration is
// one filled sample of cbSample bytes, delivered as two pieces.
//   one pass:    the sample's bytes copied once (what any source that copies
//                its data out of the engine's memory must do): the floor;
//   own traffic: that, and the second piece copied from the filled sample
//                into the next one, as the split does when a sample is free.
void CopyFromRing(BYTE* pDst, size_t cb, size_t& off) {
    const BYTE* pRing = CBenchEngine::Source();
    const size_t cbRing = CBenchEngine::SourceBytes();
    size_t done = 0;
    while (done < cb) {
        const size_t n = std::min(cb - done, cbRing - off);
        std::memcpy(pDst + done, pRing + off, n);
        done += n;
        off = (off + n) % cbRing;
    }
}

void BM_CopyFloor(benchmark::State& state, bool bOwnTraffic) {
    const size_t cbSample = size_t(state.range(0));
    const size_t cbFirst = cbSample / 2;
    std::vector<BYTE> pool[3] = {std::vector<BYTE>(cbSample), std::vector<BYTE>(cbSample),
                                 std::vector<BYTE>(cbSample)};
    size_t off = 0;
    size_t next = 0;
    for (auto _ : state) {
        BYTE* pFilled = pool[next].data();
        next = (next + 1) % 3;
        CopyFromRing(pFilled, cbSample, off);
        if (bOwnTraffic) {
            std::memcpy(pool[next].data(), pFilled + cbFirst, cbSample - cbFirst);
        }
        benchmark::DoNotOptimize(pFilled);
        benchmark::ClobberMemory();
    }
    state.counters["pieces_per_iteration"] = 2;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cbSample));
}

// The native ceiling of the filter's delivery: what it does per filled
// sample with none of its own logic, on the same stand-in allocator (three
// samples of cbSample): a sample, the sample's bytes from the ring, a second
// sample asked for without waiting, the second piece copied into it, each
// piece's length, times and sync point, both released (there is no
// downstream). Ours over this is the cost of the fill, the split, the frame
// and the null sink.
void BM_CeilingLoop(benchmark::State& state) {
    const LONG cbSample = LONG(state.range(0));
    const LONG cbFirst = cbSample / 2;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IMemAllocator* pAlloc = nullptr;
    if (FAILED(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IMemAllocator, reinterpret_cast<void**>(&pAlloc)))) {
        state.SkipWithError("no memory allocator");
        CoUninitialize();
        return;
    }
    ALLOCATOR_PROPERTIES request = {3, cbSample, 4, 0};
    ALLOCATOR_PROPERTIES actual = {};
    if (FAILED(pAlloc->SetProperties(&request, &actual)) || FAILED(pAlloc->Commit())) {
        state.SkipWithError("the allocator refused the properties");
    } else {
        size_t off = 0;
        REFERENCE_TIME t = 0;
        for (auto _ : state) {
            IMediaSample* pFirst = nullptr;
            IMediaSample* pSecond = nullptr;
            BYTE* pData = nullptr;
            BYTE* pNext = nullptr;
            pAlloc->GetBuffer(&pFirst, nullptr, nullptr, 0);
            pFirst->GetPointer(&pData);
            CopyFromRing(pData, size_t(cbSample), off);
            pAlloc->GetBuffer(&pSecond, nullptr, nullptr, AM_GBF_NOWAIT);
            pSecond->GetPointer(&pNext);
            std::memcpy(pNext, pData + cbFirst, size_t(cbSample - cbFirst));
            for (IMediaSample* p : {pFirst, pSecond}) {
                REFERENCE_TIME tStop = t + 625000;
                p->SetActualDataLength(cbFirst);
                p->SetTime(&t, &tStop);
                p->SetSyncPoint(TRUE);
                t = tStop;
                benchmark::DoNotOptimize(p);
                p->Release();
            }
        }
        state.counters["pieces_per_iteration"] = 2;
        pAlloc->Decommit();
    }
    pAlloc->Release();
    CoUninitialize();
}

// SetPositions on the pin while it plays flat out, until the first sample
// of the new run reaches the sink: median and 99th percentile.
void BM_SeekLatency(benchmark::State& state) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        const BenchFormat format = Fmt(16, 48000, 2, 10 * 3600.0);
        CBenchPlayer player(format, 0);
        const int seeks = g_bSmoke ? 50 : int(state.range(0));
        std::vector<double> us;
        us.reserve(size_t(seeks));
        for (auto _ : state) {
            if (!player.Start()) {
                state.SkipWithError("cannot play");
                break;
            }
            uint32_t lcg = 12345;
            for (int i = 0; i < seeks; ++i) {
                lcg = lcg * 1664525u + 1013904223u;
                const REFERENCE_TIME rtTo = REFERENCE_TIME(lcg % 35000u) * 10000000;
                player.Sink()->Arm();
                const int64_t t0 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count();
                if (FAILED(player.Seek(rtTo))) {
                    state.SkipWithError("SetPositions failed");
                    break;
                }
                REFERENCE_TIME rtFirst = -1;
                const int64_t t1 = player.Sink()->WaitForFirstAfterFlush(5000, &rtFirst);
                if (t1 == 0 || rtFirst != 0) {
                    state.SkipWithError("no first sample of the new position");
                    break;
                }
                us.push_back(double(t1 - t0) / 1000.0);
            }
            player.Stop();
            double total = 0;
            for (double v : us) {
                total += v;
            }
            state.SetIterationTime(total / 1e6);
        }
        if (!us.empty()) {
            std::sort(us.begin(), us.end());
            state.counters["seeks"] = double(us.size());
            state.counters["median_us"] = us[us.size() / 2];
            state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
            state.counters["max_us"] = us.back();
        }
    }
    CoUninitialize();
}

void RegisterAll() {
    const NamedFormat formats[] = {
        {"pcm16_2ch_48k", Fmt(16, 48000, 2, 60)},
        {"pcm24_6ch_48k", Fmt(24, 48000, 6, 60)},
        {"float32_2ch_96k", Fmt(32, 96000, 2, 60)},
        {"float32_8ch_192k", Fmt(32, 192000, 8, 60)},
    };
    // A piece is a sixteenth of a second: these are the byte sizes the copy
    // floor is measured at.
    for (const NamedFormat& f : formats) {
        BenchFormat format = f.format;
        format.lengthFrames = LONGLONG(RunSeconds(600) * format.sampleRate);
        benchmark::RegisterBenchmark((std::string("Delivery/") + f.name).c_str(), BM_Delivery,
                                     format, DWORD(0))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        const int64_t cbSample = int64_t(format.sampleRate / 8) * format.BlockAlign();
        benchmark::RegisterBenchmark("CopyOnePass", BM_CopyFloor, false)->Arg(cbSample);
        benchmark::RegisterBenchmark("CopyOwnTraffic", BM_CopyFloor, true)->Arg(cbSample);
        benchmark::RegisterBenchmark("CeilingLoop", BM_CeilingLoop)->Arg(cbSample);
    }
    // Cost per second of audio against the buffer duration (pieces per
    // second), 16-bit stereo 48 kHz.
    for (DWORD ms : {62u, 125u, 250u, 1000u, 4000u}) {
        benchmark::RegisterBenchmark(("BufferMs/" + std::to_string(ms)).c_str(), BM_Delivery,
                                     Fmt(16, 48000, 2, RunSeconds(60)), ms)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // Against the rate (stereo 16-bit) and the channel count (48 kHz 16-bit).
    for (int rate : {8000, 22050, 44100, 48000, 96000, 192000}) {
        benchmark::RegisterBenchmark(("Rate/" + std::to_string(rate)).c_str(), BM_Delivery,
                                     Fmt(16, rate, 2, RunSeconds(60)), DWORD(0))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (int channels : {1, 2, 4, 6, 8}) {
        benchmark::RegisterBenchmark(("Channels/" + std::to_string(channels)).c_str(), BM_Delivery,
                                     Fmt(16, 48000, channels, RunSeconds(60)), DWORD(0))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    // Against the run length: a minute and an hour cost the same per second.
    benchmark::RegisterBenchmark("Length/60s", BM_Delivery, Fmt(16, 48000, 2, RunSeconds(60)),
                                 DWORD(0))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Length/3600s", BM_Delivery, Fmt(16, 48000, 2, RunSeconds(3600)),
                                 DWORD(0))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(g_bSmoke ? 1 : 3);
    benchmark::RegisterBenchmark("SeekLatency", BM_SeekLatency)
        ->Arg(1000)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kv_smoke") == 0) {
            g_bSmoke = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) {
        return 1;
    }
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
