#include "kvplay/session.h"

#include <cmath>
#include <filesystem>
#include <new>

#include "refengine/core/dss_file.h"
#include "refengine/core/engine_error.h"
#include "kvplay/kvplay_error.h"
#include "kvplay/output_file.h"
#include "refengine/core/synth.h"
#include "kvplay/time_units.h"
#include "refengine/core/wav_file.h"
#include "refengine/core/wma_file.h"

namespace KvPlay {
namespace {

// The largest buffer kvplay lets the filter ask for: three of them are
// allocated, in a 32-bit process.
constexpr uint32_t kMaxBufferMiB = 64;

// Releases the engine if building the session throws.
struct EngineHolder {
    CKvRefEngine* p = CKvRefEngine::Create();
    ~EngineHolder() {
        if (p != nullptr) {
            p->Release();
        }
    }
};

// The options that depend on the session, checked before any graph exists:
// a start at or past the end plays nothing, and a buffer duration must give
// the filter buffers it can fill (the engine tells) and kvplay can allocate.
void CheckAgainstSession(const Options& o, CKvRefEngine* e) {
    LONGLONG frames = 0;
    int channels = 0, bits = 0;
    uint32_t rate = e->SampleRate();
    if (FAILED(e->GetLength(&frames)) || FAILED(e->GetChannelCount(&channels)) ||
        FAILED(e->GetBitsPerSample(&bits)) || rate == 0) {
        throw UsageError("the session has no playable format");
    }
    const double seconds = static_cast<double>(frames) / rate;
    const struct {
        std::optional<int64_t> rt;
        const char* option;
    } starts[] = {
        {o.rtStart, "--start"},
        {o.selection ? std::optional<int64_t>(o.selection->rtFrom) : std::nullopt, "--selection"}};
    for (const auto& s : starts) {
        // The filter starts at the frame the start falls in.
        if (s.rt && UnitsToFramesTruncated(*s.rt, rate) >= frames) {
            throw UsageError(std::string(s.option) + ": " + SecondsText(*s.rt) +
                             " s is at or past the end of the session (" + Number(seconds) +
                             " s): nothing would play");
        }
    }
    if (o.bufferMs) {
        std::string option = "--buffer-ms " + std::to_string(*o.bufferMs) + ": ";
        try {
            e->CheckBufferDuration(*o.bufferMs);
        } catch (const KvRef::EngineError& error) {
            throw UsageError(option + error.what());
        }
        // The engine takes what the filter can fill; kvplay asks for no
        // more than three buffers fit comfortably in a 32-bit process.
        double bytes = *o.bufferMs / 1000.0 * channels * ((bits + 7) / 8) * rate;
        if (!e->PassThrough() && bytes > kMaxBufferMiB * 1048576.0) {
            throw UsageError(option + "buffers of " + Number(std::trunc(bytes)) +
                             " bytes are more than kvplay asks for (at most " +
                             std::to_string(kMaxBufferMiB) + " MiB)");
        }
    }
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    COutputFile file(path);
    file.Write(bytes.data(), bytes.size());
    file.Finish();
}

} // namespace

CKvRefEngine* BuildSession(const Options& options, const KvRef::WarningSink& warn) {
    EngineHolder engine;
    CKvRefEngine* e = engine.p;
    e->SetWarningSink(warn);
    std::vector<int64_t> offsets; // 100 ns units
    if (options.demo && options.files.empty()) {
        for (KvRef::DemoTrack& t : KvRef::MakeDemoSession()) {
            e->AddTrackImage(t.name, std::move(t.wav), 0);
            offsets.push_back(std::llround(t.offsetSeconds * kUnitsPerSecond));
        }
    } else {
        for (const std::string& file : options.files) {
            try {
                // Any Unicode name: the path is opened by its wide form.
                e->AddTrackFile(std::filesystem::path(Widen(file)), 0);
            } catch (const std::bad_alloc&) {
                throw KvRef::FileError(file, "out of memory while loading it");
            }
            offsets.push_back(0);
        }
    }
    if (e->PassThrough() && (!options.offsets.empty() || !options.mutes.empty())) {
        throw UsageError(std::string(options.offsets.empty() ? "--mute" : "--offset") +
                         ": a coded file plays as it is, without offsets or mutes");
    }
    uint32_t rate = e->SampleRate();
    for (auto [track, rtOffset] : options.offsets) {
        if (static_cast<size_t>(track) > offsets.size()) {
            throw UsageError("--offset " + std::to_string(track) + ": no such track (" +
                             std::to_string(offsets.size()) + " loaded)");
        }
        offsets[track - 1] = rtOffset;
    }
    if (!e->PassThrough()) {
        for (size_t i = 0; i < offsets.size(); ++i) {
            e->SetTrackStart(i, UnitsToFramesRounded(offsets[i], rate));
        }
    }
    for (int track : options.mutes) {
        e->SetTrackMuted(static_cast<size_t>(track - 1), true);
    }
    e->SetLayout(options.widest ? KvRef::ChannelLayout::MixToWidest : KvRef::ChannelLayout::Stack);
    if (options.selection) {
        const int64_t from = UnitsToFramesRounded(options.selection->rtFrom, rate);
        const int64_t to = UnitsToFramesRounded(options.selection->rtTo, rate);
        if (to <= from) {
            throw UsageError("--selection: " + SecondsText(options.selection->rtFrom) + ":" +
                             SecondsText(options.selection->rtTo) + " is shorter than a frame at " +
                             std::to_string(rate) + " Hz: nothing would play");
        }
        e->SetSelection(from, to);
    }
    CheckAgainstSession(options, e);
    engine.p = nullptr;
    return e;
}

void WriteSyntheticDss(const std::string& path) {
    // Mode 2, 240 samples a frame, 4 frames (120 ms) a block: 25 blocks, the
    // last with 2 frames, 2.94 s at 8 kHz.
    std::vector<uint8_t> counts(24, 4);
    counts.push_back(2);
    WriteBytes(path, KvRef::MakeDssFile(2, counts));
}

void WriteSyntheticWma(const std::string& path) {
    KvRef::WmaStreamSpec layout;
    layout.channels = 2;
    layout.samplesPerSec = 44100;
    layout.packetBytes = 2048;
    layout.framesPerPacket = 4096;
    layout.packetCount = 33;
    layout.lastPacketFrames = 1000; // 32 * 4096 + 1000 frames, about 3 s
    WriteBytes(path, KvRef::MakeWmaFile(layout));
}

} // namespace KvPlay
