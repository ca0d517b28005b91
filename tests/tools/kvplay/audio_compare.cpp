// audio_compare RECORDING REFERENCE.wav
//
// Checks that a recording of a sound server's monitor (raw 32-bit float,
// interleaved, the reference's channel count) holds every frame of the
// reference WAV (IEEE float) bit for bit and in order. The two are aligned by
// cross-correlation over a window where the reference is not silent; the
// best candidate lags are then checked frame by frame. An underrun (silence
// the server inserted while its client fell behind, then a skip of at most
// 20 ms) is allowed and counted, except in the last 0.2 s; a frame that is
// altered, or missing at the end, fails.
//
// Prints one line; exit 0 when every frame matched, 1 otherwise, 2 on bad
// input.
//
// audio_compare --make-ramp FILE SECONDS
//   writes a 44.1 kHz float stereo WAV whose frame i holds (i + 1) / 2^21 on
//   the left and its negation on the right: every frame tells its index.
// audio_compare --ramp-runs RECORDING
//   reads a recording of that ramp and prints, for each run of frames whose
//   indices follow each other without silence between them, "run FIRST LAST
//   SILENT_BEFORE" (the silent frames recorded just before the run); a frame
//   that is neither silence nor the ramp fails (exit 1).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "refengine/core/engine_error.h"
#include "refengine/core/wav_file.h"

namespace {

constexpr size_t kWindowFrames = 1024;
constexpr size_t kCandidates = 64;
constexpr size_t kMaxSkipFrames = 882; // 20 ms at 44.1 kHz
constexpr size_t kTailFrames = 8820;   // the last 0.2 s

std::vector<float> Floats(const std::vector<uint8_t>& bytes) {
    std::vector<float> f(bytes.size() / 4);
    std::memcpy(f.data(), bytes.data(), f.size() * 4);
    return f;
}

constexpr double kRampStep = 1.0 / 2097152; // 2^-21: exact for every index below 2^24

int MakeRamp(const char* path, double seconds) {
    KvRef::PcmFormat f = KvRef::FloatFormat(44100, 2);
    size_t frames = static_cast<size_t>(seconds * 44100);
    std::vector<uint8_t> data(frames * 8);
    for (size_t i = 0; i < frames; ++i) {
        float v[2] = {static_cast<float>((i + 1) * kRampStep),
                      -static_cast<float>((i + 1) * kRampStep)};
        std::memcpy(&data[i * 8], v, 8);
    }
    KvRef::WriteFileBytes(path, KvRef::BuildWav(f, data.data(), data.size()));
    return 0;
}

int RampRuns(const char* path) {
    std::vector<float> rec = Floats(KvRef::ReadFileBytes(path));
    bool inRun = false;
    size_t first = 0, last = 0, silentBefore = 0, silent = 0;
    for (size_t i = 0; i + 1 < rec.size(); i += 2) {
        float l = rec[i], r = rec[i + 1];
        if (l == 0 && r == 0) {
            ++silent;
            continue;
        }
        double index = l / kRampStep - 1;
        if (r != -l || index < 0 || index != std::floor(index)) {
            std::printf("FAIL: frame %zu of the recording (%g, %g) is not the ramp\n", i / 2, l, r);
            return 1;
        }
        size_t n = static_cast<size_t>(index);
        if (!inRun || n != last + 1 || silent != 0) {
            if (inRun) {
                std::printf("run %zu %zu %zu\n", first, last, silentBefore);
            }
            inRun = true;
            first = n;
            silentBefore = silent;
        }
        last = n;
        silent = 0;
    }
    if (inRun) {
        std::printf("run %zu %zu %zu\n", first, last, silentBefore);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 4 && std::strcmp(argv[1], "--make-ramp") == 0) {
            return MakeRamp(argv[2], std::atof(argv[3]));
        }
        if (argc == 3 && std::strcmp(argv[1], "--ramp-runs") == 0) {
            return RampRuns(argv[2]);
        }
    } catch (const KvRef::EngineError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: audio_compare RECORDING REFERENCE.wav\n");
        return 2;
    }
    std::vector<float> rec, ref;
    size_t ch = 0;
    try {
        rec = Floats(KvRef::ReadFileBytes(argv[1]));
        std::vector<uint8_t> bytes = KvRef::ReadFileBytes(argv[2]);
        KvRef::WavImage wav = KvRef::ParseWav(bytes.data(), bytes.size(), argv[2]);
        if (wav.format.kind != KvRef::SampleKind::Float || wav.format.bitsPerSample != 32) {
            std::fprintf(stderr, "%s: not 32-bit float\n", argv[2]);
            return 2;
        }
        ch = wav.format.channels;
        ref = Floats(wav.data);
    } catch (const KvRef::EngineError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    size_t nRef = ref.size() / ch, nRec = rec.size() / ch;
    // The window: from the first frame that is not silent.
    size_t w0 = 0;
    while (w0 < nRef && ref[w0 * ch] == 0 && ref[w0 * ch + ch - 1] == 0) {
        ++w0;
    }
    size_t w = std::min(kWindowFrames, nRef - std::min(w0, nRef));
    if (w == 0 || nRec < w0 + w) {
        std::printf("FAIL: the reference is silent or the recording too short (%zu frames)\n",
                    nRec);
        return 1;
    }
    // Normalised cross-correlation of the channel sums over every lag that
    // keeps the window inside the recording.
    std::vector<double> refSum(w), recSum(nRec);
    for (size_t i = 0; i < w; ++i) {
        for (size_t c = 0; c < ch; ++c) {
            refSum[i] += ref[(w0 + i) * ch + c];
        }
    }
    for (size_t i = 0; i < nRec; ++i) {
        for (size_t c = 0; c < ch; ++c) {
            recSum[i] += rec[i * ch + c];
        }
    }
    std::vector<std::pair<double, size_t>> scores;
    for (size_t lag = 0; lag + w0 + w <= nRec; ++lag) {
        double dot = 0, energy = 1e-30;
        const double* r = &recSum[lag + w0];
        for (size_t i = 0; i < w; ++i) {
            dot += refSum[i] * r[i];
            energy += r[i] * r[i];
        }
        scores.emplace_back(dot / std::sqrt(energy), lag);
    }
    size_t k = std::min(kCandidates, scores.size());
    std::partial_sort(scores.begin(), scores.begin() + k, scores.end(),
                      [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t j = 0; j < k; ++j) {
        size_t lag = scores[j].second;
        if (std::memcmp(&rec[(lag + w0) * ch], &ref[w0 * ch], w * ch * 4) != 0) {
            continue;
        }
        // Frame by frame from the lag. Silence in the recording where the
        // reference has sound is an underrun: the server played silence while
        // its client (Wine's renderer, on a loaded machine) fell behind, and
        // the renderer then skips a few milliseconds to catch up with its
        // clock. Such a gap is allowed, with a skip of at most kMaxSkipFrames
        // after it, and counted; but not within the last kTailFrames, which
        // must all be heard, nor anywhere an altered frame.
        size_t r = lag + w0, gaps = 0, gapFrames = 0, skipped = 0, i = w0;
        auto silent = [&](size_t at) {
            for (size_t c = 0; c < ch; ++c) {
                if (rec[at * ch + c] != 0) {
                    return false;
                }
            }
            return true;
        };
        auto same = [&](size_t at, size_t refAt, size_t count) {
            return at + count <= nRec && refAt + count <= nRef &&
                   std::memcmp(&rec[at * ch], &ref[refAt * ch], count * ch * 4) == 0;
        };
        bool ok = std::memcmp(&rec[lag * ch], &ref[0], w0 * ch * 4) == 0;
        for (; ok && i < nRef; ++i, ++r) {
            if (same(r, i, 1)) {
                continue;
            }
            size_t from = r;
            while (r < nRec && silent(r)) {
                ++r;
            }
            ok = false;
            for (size_t j = i; r != from && j <= i + kMaxSkipFrames && j + kTailFrames < nRef;
                 ++j) {
                if (same(r, j, 16)) {
                    ++gaps;
                    gapFrames += r - from;
                    skipped += j - i;
                    i = j;
                    ok = true;
                    break;
                }
            }
        }
        if (ok) {
            std::printf("OK: %zu frames heard bit for bit and in order, the last 0.2 s whole "
                        "(recording offset %zu frames; %zu underruns: %zu frames of silence "
                        "inserted, %zu frames skipped)\n",
                        nRef - skipped, lag, gaps, gapFrames, skipped);
            return 0;
        }
        std::printf("FAIL: aligned at %zu frames; frame %zu of %zu differs or is missing (the "
                    "last %zu frames)\n",
                    lag, i, nRef, nRef - i);
        return 1;
    }
    std::printf("FAIL: no lag of the recording (%zu frames) matches the reference window\n", nRec);
    return 1;
}
