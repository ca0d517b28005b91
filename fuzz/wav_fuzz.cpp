// Fuzzes the engine's WAV reader and the mixer behind it.
//
// Input: 8 bytes, a track's start frame (little-endian, signed), then a WAV
// (or RF64) file image. The image sits in a buffer of exactly its size, so a
// read past it is caught by the address sanitizer.
//
// Invariants checked:
//  - A refusal is an EngineError whose message names the file and is one
//    line of printable text; so is every warning.
//  - An accepted file's audio lies inside the image and is whole frames of a
//    format of at most 65535 bytes a frame.
//  - The track placed at the start frame either is refused as beyond the
//    longest timeline, or has the length start + frames; rendering around
//    its start and end overflows nothing (UBSan), and a lone track at frame
//    0 comes out bit for bit as stored (32-bit integers, which become float,
//    aside).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "refengine/core/engine_error.h"
#include "fuzz_check.h"
#include "refengine/core/mixer.h"
#include "refengine/core/wav_file.h"

namespace {

const char kName[] = "fuzz.wav";
constexpr uint32_t kMostFramesRendered = 2048;

void CheckRender(const KvRef::WavImage& image, int64_t start) {
    auto track = KvRef::MemoryTrack(kName, image.format, image.data);
    const int64_t frames = track->Frames();
    KvRef::TrackPlacement placement;
    placement.track = track;
    placement.startFrame = start;
    try {
        KvRef::Mixer m({placement}, KvRef::ChannelLayout::MixToWidest);
        FUZZ_CHECK(m.LengthFrames() == std::max<int64_t>(0, start + frames));
        const uint32_t count =
            static_cast<uint32_t>(std::min<int64_t>(frames, kMostFramesRendered));
        std::vector<uint8_t> out(size_t{count} * m.OutputFormat().BlockAlignBytes() + 1);
        for (int64_t first : {start - 1, start + frames - count}) {
            if (first >= -KvRef::kMaxTimelineFrames && first <= KvRef::kMaxTimelineFrames - count) {
                m.Render(first, count, out.data());
            }
        }
        if (start == 0 && count != 0 &&
            !(image.format.kind == KvRef::SampleKind::Int && image.format.bitsPerSample == 32)) {
            m.Render(0, count, out.data());
            FUZZ_CHECK(std::memcmp(out.data(), image.data.data(),
                                   size_t{count} * image.format.BlockAlignBytes()) == 0);
        }
    } catch (const KvRef::EngineError& e) {
        FUZZ_CHECK(KvFuzz::IsOneLineMessageAbout(e.what(), kName));
        FUZZ_CHECK(start < -KvRef::kMaxTimelineFrames ||
                   start > KvRef::kMaxTimelineFrames - frames);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) {
        return 0;
    }
    const int64_t start = KvFuzz::LoadInt64Le(data);
    const std::vector<uint8_t> file(data + 8, data + size);

    std::vector<std::string> warnings;
    KvRef::WavImage image;
    try {
        image = KvRef::ParseWav(file.data(), file.size(), kName,
                                [&](const std::string& w) { warnings.push_back(w); });
    } catch (const KvRef::EngineError& e) {
        FUZZ_CHECK(KvFuzz::IsOneLineMessageAbout(e.what(), kName));
        return 0;
    }
    for (const std::string& w : warnings) {
        FUZZ_CHECK(KvFuzz::IsOneLineMessageAbout(w, kName));
    }
    const uint32_t frameBytes = image.format.BlockAlignBytes();
    FUZZ_CHECK(frameBytes != 0 && frameBytes <= 0xFFFF);
    FUZZ_CHECK(image.data.size() % frameBytes == 0);
    FUZZ_CHECK(image.data.size() + 8 <= file.size());
    CheckRender(image, start);
    return 0;
}
