// The reference engine's mixer natively, from memory: the cost per second of
// audio of one track that needs no mixing, and of 32 tracks of 48 kHz 24-bit
// stereo, mixed into two channels and stacked into 64, rendered an eighth of
// a second at a time as the filter asks for it; allocations per render once
// the first render has run.
#include "native/alloc_counter.h"

#include <benchmark/benchmark.h>

#include "refengine/core/mixer.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace KvRef;

// seconds of a 48 kHz track of this format: a ramp of sample values.
std::shared_ptr<const TrackData> RampTrack(const PcmFormat& format, int seconds, uint32_t seed) {
    std::vector<uint8_t> data(size_t(format.BlockAlignBytes()) * format.samplesPerSec *
                              size_t(seconds));
    uint32_t v = seed;
    for (uint8_t& b : data) {
        v = v * 1664525u + 1013904223u;
        b = uint8_t(v >> 24);
    }
    return MemoryTrack("ramp.wav", format, std::move(data));
}

// Renders the whole session an eighth of a second at a time per iteration.
void BM_Render(benchmark::State& state, int tracks, ChannelLayout layout, uint16_t bits) {
    const PcmFormat format = IntFormat(48000, bits, 2);
    const int seconds = 20;
    std::vector<TrackPlacement> placements;
    for (int i = 0; i < tracks; ++i) {
        TrackPlacement p;
        p.track = RampTrack(format, seconds, uint32_t(i));
        p.startFrame = int64_t(i) * 4800; // a tenth of a second apart
        placements.push_back(p);
    }
    const Mixer mixer(placements, layout);
    const uint32_t chunk = 48000 / 8;
    std::vector<uint8_t> out(size_t(chunk) * mixer.OutputFormat().BlockAlignBytes());
    KvRef::MixScratch scratch;                   // kept across renders, as the PCM reader keeps it
    mixer.Render(0, chunk, out.data(), scratch); // the first render grows the scratch
    uint64_t renders = 0;
    const uint64_t allocsBefore = AllocCounter::Allocations();
    for (auto _ : state) {
        for (int64_t first = 0; first < mixer.LengthFrames(); first += chunk) {
            mixer.Render(first, chunk, out.data(), scratch);
            ++renders;
        }
        benchmark::DoNotOptimize(out.data());
    }
    const uint64_t allocs = AllocCounter::Allocations() - allocsBefore;
    const double audioSeconds = double(mixer.LengthFrames()) / 48000.0 * double(state.iterations());
    state.counters["audio_s_per_s"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["allocs_per_render"] = renders ? double(allocs) / double(renders) : 0.0;
    state.counters["output_channels"] = mixer.OutputFormat().channels;
}

void RegisterAll() {
    const struct {
        const char* name;
        int tracks;
        ChannelLayout layout;
        uint16_t bits;
    } runs[] = {
        {"Mix/one_track_16bit", 1, ChannelLayout::MixToWidest, 16},
        {"Mix/2_tracks_16bit_mixed", 2, ChannelLayout::MixToWidest, 16},
        {"Mix/32_tracks_24bit_mixed", 32, ChannelLayout::MixToWidest, 24},
        {"Mix/32_tracks_24bit_stacked", 32, ChannelLayout::Stack, 24},
    };
    for (const auto& r : runs) {
        benchmark::RegisterBenchmark(r.name, BM_Render, r.tracks, r.layout, r.bits)
            ->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
