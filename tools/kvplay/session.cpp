#include "session.h"

#include <cmath>

#include "dss_file.h"
#include "engine_error.h"
#include "synth.h"
#include "wav_file.h"
#include "wma_file.h"

namespace KvPlay {
namespace {

int64_t SecondsToFrames(double seconds, uint32_t rate) {
    return static_cast<int64_t>(std::llround(seconds * rate));
}

// Releases the engine if building the session throws.
struct EngineHolder {
    CKvRefEngine* p = CKvRefEngine::Create();
    ~EngineHolder() {
        if (p != nullptr) {
            p->Release();
        }
    }
};

} // namespace

CKvRefEngine* BuildSession(const Options& options) {
    EngineHolder engine;
    CKvRefEngine* e = engine.p;
    std::vector<double> offsets;
    if (options.demo && options.files.empty()) {
        for (KvRef::DemoTrack& t : KvRef::MakeDemoSession()) {
            e->AddTrackImage(t.name, std::move(t.wav), 0);
            offsets.push_back(t.offsetSeconds);
        }
    } else {
        for (const std::string& file : options.files) {
            e->AddTrackFile(file, 0);
            offsets.push_back(0);
        }
    }
    uint32_t rate = e->SampleRate();
    for (auto [track, seconds] : options.offsets) {
        if (static_cast<size_t>(track) > offsets.size()) {
            throw KvRef::EngineError("--offset " + std::to_string(track) + ": no such track (" +
                                     std::to_string(offsets.size()) + " loaded)");
        }
        offsets[track - 1] = seconds;
    }
    if (!e->PassThrough()) {
        for (size_t i = 0; i < offsets.size(); ++i) {
            e->SetTrackStart(i, SecondsToFrames(offsets[i], rate));
        }
    }
    for (int track : options.mutes) {
        e->SetTrackMuted(static_cast<size_t>(track - 1), true);
    }
    e->SetLayout(options.widest ? KvRef::ChannelLayout::MixToWidest : KvRef::ChannelLayout::Stack);
    if (options.selectionSet) {
        e->SetSelection(SecondsToFrames(options.selectionStart, rate),
                        SecondsToFrames(options.selectionEnd, rate));
    }
    engine.p = nullptr;
    return e;
}

void WriteSyntheticDss(const std::string& path) {
    // Mode 2, 240 samples a frame, 4 frames (120 ms) a block: 25 blocks, the
    // last with 2 frames, 2.94 s at 8 kHz.
    std::vector<uint8_t> counts(24, 4);
    counts.push_back(2);
    KvRef::WriteFileBytes(path, KvRef::MakeDssFile(2, counts));
}

void WriteSyntheticWma(const std::string& path) {
    KvRef::WmaStreamSpec layout;
    layout.channels = 2;
    layout.samplesPerSec = 44100;
    layout.packetBytes = 2048;
    layout.framesPerPacket = 4096;
    layout.packetCount = 33;
    layout.lastPacketFrames = 1000; // 32 * 4096 + 1000 frames, about 3 s
    KvRef::WriteFileBytes(path, KvRef::MakeWmaFile(layout));
}

} // namespace KvPlay
