/*
 * Turns a list of placed tracks into one output format and renders ranges of the timeline in it.
 * The constructor fixes format and length and checks the placements; Render then finds the tracks
 * that reach into the range and writes silence, copies one track's bytes, or sums. Integer sums go
 * through AddScaled32Frames and StoreScaled32Run, float sums through AddFloat and StoreFloatRun,
 * with a state per output sample telling whether original float bits must be put back. Rendering
 * changes the scratch memory but not the Mixer.
 */
#include "refengine/core/mixer.h"

#include <algorithm>
#include <cstring>

#include "refengine/core/engine_error.h"
#include "refengine/core/sample_codec.h"
#include "refengine/core/wav_file.h"

namespace KvRef {
namespace {

// State of one float output sample: reached by no track, reached by one float track whose bits are
// in stored, or held only as a double in fsums.
enum : uint8_t { kNone, kStored, kSum };

// Grows v but never shrinks it, so a later, shorter render reuses the memory. Old elements keep
// their values: callers either write what they go on to read or use Filled.
template <class T> T* AtLeast(std::vector<T>& v, size_t n) {
    if (v.size() < n) {
        v.resize(n);
    }
    return v.data();
}

template <class T> T* Filled(std::vector<T>& v, size_t n, T value) {
    T* p = AtLeast(v, n);
    std::fill(p, p + n, value);
    return p;
}

// Whether frames of a are byte for byte frames of b.
bool SameLayout(const PcmFormat& a, const PcmFormat& b) {
    // Rate, valid bits and channel mask are left out, as they don't change how a frame's bytes are
    // laid out.
    return a.kind == b.kind && a.bitsPerSample == b.bitsPerSample && a.channels == b.channels;
}

// Where one track's frames go: `channels` samples a frame, from frames of
// inStep samples (spread: the first sample for every channel) into frames
// of outStep sums. A mono track mixed goes into every output channel; any
// other track's channels go into as many output channels.
struct Routing {
    size_t channels, inStep, outStep;
    bool spread;
};

Routing RouteOf(uint32_t inChannels, uint32_t outChannels, bool bMix) {
    if (bMix && inChannels == 1) {
        // Mono into stereo gives {2, 1, 2, true}: two output samples a frame, both loaded from the
        // one input sample.
        return {outChannels, 1, outChannels, true};
    }
    return {inChannels, inChannels, outChannels, false};
}

// The float sums: a sample reached first by a float track keeps that
// track's bits until another track reaches it.
void AddFloat(const uint8_t* in, const PcmFormat& format, const Routing& r, size_t frames,
              size_t outFirst, MixScratch& s) {
    const size_t bytesPerSample = format.BytesPerSample();
    const bool bFloat = format.kind == SampleKind::Float;
    double* values = AtLeast(s.values, frames * r.channels);
    LoadUnitFrames(in, format, r.inStep, r.spread, values, r.channels, frames);
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < r.channels; ++c) {
            const size_t i = outFirst + f * r.outStep + c;
            const double v = values[f * r.channels + c];
            // A second track turns a stored sample into a sum; fsums already holds the first
            // track's value, so adding is enough.
            if (s.state[i] != kNone) {
                s.fsums[i] += v;
                s.state[i] = kSum;
            } else if (bFloat) {
                s.fsums[i] = v;
                // values has r.channels entries a frame but in has r.inStep, so the raw sample
                // needs its own index; a spread track has just one sample a frame.
                const size_t k = f * r.inStep + (r.spread ? 0 : c);
                std::memcpy(&s.stored[i], in + k * bytesPerSample, sizeof s.stored[i]);
                s.state[i] = kStored;
            } else {
                s.fsums[i] = v;
                s.state[i] = kSum;
            }
        }
    }
}

// What the output format is made of: see the top of mixer.h.
struct Shape {
    bool anyFloat = false;
    uint16_t widestBits = 0;
    uint64_t channels = 0; // not narrowed: FrameBytesOf sees any sum
};

Shape ShapeOf(const std::vector<TrackPlacement>& tracks, ChannelLayout layout) {
    Shape s;
    for (const TrackPlacement& t : tracks) {
        const PcmFormat& f = t.track->format;
        s.anyFloat = s.anyFloat || f.kind == SampleKind::Float || f.bitsPerSample == 32;
        s.widestBits = std::max(s.widestBits, f.bitsPerSample);
        // A stereo and a mono track give 3 channels when stacked and 2 when mixed.
        s.channels = layout == ChannelLayout::Stack ? s.channels + f.channels
                                                    : std::max<uint64_t>(s.channels, f.channels);
    }
    return s;
}

} // namespace

std::shared_ptr<const TrackData> MemoryTrack(const std::string& name, const PcmFormat& format,
                                             std::vector<uint8_t> data) {
    auto t = std::make_shared<TrackData>();
    t->name = name;
    t->format = format;
    // The division drops a trailing partial frame: 10 bytes of 4-byte frames make 2 frames. The
    // format needs a nonzero frame size, and the byte count is taken before data is moved away.
    t->frames = static_cast<int64_t>(data.size() / format.BlockAlignBytes());
    t->source = std::make_shared<MemorySource>(name, std::move(data));
    return t;
}

std::shared_ptr<const TrackData> WavTrack(std::shared_ptr<const ByteSource> source,
                                          const WarningSink& warn) {
    const WavLayout layout = ParseWavLayout(*source, warn);
    auto t = std::make_shared<TrackData>();
    t->name = source->Name();
    t->format = layout.format;
    t->dataOffset = layout.dataOffset;
    t->frames = static_cast<int64_t>(layout.dataBytes / layout.format.BlockAlignBytes());
    t->source = std::move(source);
    return t;
}

void CheckPlacement(const std::string& what, int64_t startFrame, int64_t frames) {
    // The start is bounded first, so the subtraction can't overflow: its result is at most twice
    // kMaxTimelineFrames. Testing startFrame + frames instead could overflow for a huge frames.
    if (startFrame < -kMaxTimelineFrames || startFrame > kMaxTimelineFrames ||
        frames > kMaxTimelineFrames - startFrame) {
        throw EngineError(what + ": a start at frame " + std::to_string(startFrame) +
                          " puts the track outside the longest timeline (frames -" +
                          std::to_string(kMaxTimelineFrames) + " to " +
                          std::to_string(kMaxTimelineFrames) + ")");
    }
}

uint64_t Mixer::FrameBytesOf(const std::vector<TrackPlacement>& tracks, ChannelLayout layout) {
    Shape shape = ShapeOf(tracks, layout);
    // Two stacked 16-bit tracks of 40000 channels give 80000 * 2 = 160000 bytes; in 16 bits the
    // channel count would have wrapped to 14464.
    return shape.channels * (shape.anyFloat ? 4 : shape.widestBits / 8u);
}

PcmFormat Mixer::FormatOf(const std::vector<TrackPlacement>& tracks, ChannelLayout layout) {
    if (tracks.empty()) {
        return PcmFormat();
    }
    Shape shape = ShapeOf(tracks, layout);
    uint32_t rate = tracks.front().track->format.samplesPerSec;
    auto channels = static_cast<uint16_t>(shape.channels);
    return shape.anyFloat ? FloatFormat(rate, channels)
                          : IntFormat(rate, shape.widestBits, channels);
}

// m_format is computed from m_tracks, since tracks has been moved from by then; this relies on
// m_tracks being declared before m_format.
Mixer::Mixer(std::vector<TrackPlacement> tracks, ChannelLayout layout)
    : m_tracks(std::move(tracks)), m_layout(layout), m_format(FormatOf(m_tracks, layout)) {
    for (const TrackPlacement& t : m_tracks) {
        CheckPlacement(t.track->name, t.startFrame, t.track->Frames());
        m_llLengthFrames = std::max(m_llLengthFrames, t.startFrame + t.track->Frames());
    }
}

bool Mixer::AnyAudible() const {
    return std::any_of(m_tracks.begin(), m_tracks.end(),
                       [](const TrackPlacement& t) { return !t.muted; });
}

// Rendering a range:
//  1. the audible tracks that reach into it; none: silence;
//  2. exactly one, laid out as the output: its bytes are the output's, read
//     from its source straight into pbOut, silence around them;
//  3. otherwise each such track's part is read into the scratch memory
//     and added into the sums (integers at 32-bit scale, or doubles), which
//     are then stored in the output's format.
void Mixer::Render(int64_t firstFrame, uint32_t frameCount, uint8_t* pbOut) const {
    MixScratch scratch;
    Render(firstFrame, frameCount, pbOut, scratch);
}

void Mixer::Render(int64_t firstFrame, uint32_t frameCount, uint8_t* pbOut, MixScratch& s) const {
    const uint32_t outFrameBytes = m_format.BlockAlignBytes();
    const uint32_t outChannels = m_format.channels;
    const size_t samples = static_cast<size_t>(frameCount) * outChannels;
    const int64_t lastFrame = firstFrame + frameCount;
    // Clips the track to the range, end exclusive: for frames 100 to 200 and a track of 30 frames
    // at 150 the part is 150 to 180. False for a muted track or an empty part.
    const auto partOf = [&](const TrackPlacement& t, int64_t* pFrom, int64_t* pTo) {
        *pFrom = std::max(firstFrame, t.startFrame);
        *pTo = std::min(lastFrame, t.startFrame + t.track->Frames());
        return !t.muted && *pFrom < *pTo;
    };
    const TrackPlacement* pOnly = nullptr;
    int cReaching = 0;
    int64_t onlyFrom = 0; // pOnly's part of the range
    int64_t onlyTo = 0;
    for (const TrackPlacement& t : m_tracks) {
        int64_t from = 0;
        int64_t to = 0;
        if (partOf(t, &from, &to)) {
            pOnly = &t;
            onlyFrom = from;
            onlyTo = to;
            ++cReaching;
        }
    }
    const uint8_t silence = m_format.SilenceByte();
    if (cReaching == 0) {
        std::memset(pbOut, silence, samples * m_format.BytesPerSample());
        return;
    }
    const auto readPart = [](const TrackPlacement& t, int64_t from, int64_t to, uint8_t* pb) {
        const TrackData& track = *t.track;
        const uint32_t frameBytes = track.format.BlockAlignBytes();
        // from is never before startFrame. A track placed at -100 is read from its own frame 100
        // when the range starts at 0.
        track.source->ReadAt(track.dataOffset +
                                 static_cast<uint64_t>(from - t.startFrame) * frameBytes,
                             static_cast<size_t>(to - from) * frameBytes, pb);
    };
    // A track that needs widening, spreading or a place among stacked channels fails this test and
    // takes the mixing path, even alone.
    if (cReaching == 1 && SameLayout(pOnly->track->format, m_format)) {
        const int64_t from = onlyFrom;
        const int64_t to = onlyTo;
        // For the part 150 to 180 of frames 100 to 200, at 4 bytes a frame, this makes 200 bytes
        // of silence, 120 of audio and 80 of silence.
        const size_t cbBefore = static_cast<size_t>(from - firstFrame) * outFrameBytes;
        const size_t cbPart = static_cast<size_t>(to - from) * outFrameBytes;
        std::memset(pbOut, silence, cbBefore);
        readPart(*pOnly, from, to, pbOut + cbBefore);
        std::memset(pbOut + cbBefore + cbPart, silence,
                    static_cast<size_t>(frameCount) * outFrameBytes - cbBefore - cbPart);
        return;
    }

    const bool bFloatOut = m_format.kind == SampleKind::Float;
    if (bFloatOut) {
        Filled(s.fsums, samples, 0.0);
        // Needs no filling: an entry is read only where state is kStored, and is written before
        // that state is set.
        AtLeast(s.stored, samples);
        Filled(s.state, samples, uint8_t(kNone));
    } else {
        Filled(s.sums, samples, int64_t{0});
    }
    const bool bMix = m_layout == ChannelLayout::MixToWidest;
    uint32_t firstOut = 0;
    for (const TrackPlacement& t : m_tracks) {
        const uint32_t base = bMix ? 0 : firstOut;
        // Advanced before the skip below, so a muted or absent track keeps its channels when
        // stacked: stereo, mono and stereo tracks start at 0, 2 and 3.
        firstOut += t.track->format.channels;
        int64_t from = 0;
        int64_t to = 0;
        if (!partOf(t, &from, &to)) {
            continue;
        }
        const PcmFormat& format = t.track->format;
        uint8_t* in = AtLeast(s.in, static_cast<size_t>(to - from) * format.BlockAlignBytes());
        readPart(t, from, to, in);
        const Routing r = RouteOf(format.channels, outChannels, bMix);
        const size_t frames = static_cast<size_t>(to - from);
        const size_t outFirst = static_cast<size_t>(from - firstFrame) * outChannels + base;
        if (bFloatOut) {
            AddFloat(in, format, r, frames, outFirst, s);
        } else {
            AddScaled32Frames(in, format.bitsPerSample, r.inStep, r.spread,
                              s.sums.data() + outFirst, r.outStep, r.channels, frames);
        }
    }
    if (!bFloatOut) {
        // Saturated once, after the last track, so a loud pair that a third track cancels isn't
        // clipped on the way.
        StoreScaled32Run(pbOut, m_format.bitsPerSample, s.sums.data(), samples);
        return;
    }
    StoreFloatRun(pbOut, s.fsums.data(), samples);
    // Must follow StoreFloatRun, which writes every sample and would overwrite the restored bits.
    for (size_t i = 0; i < samples; ++i) {
        if (s.state[i] == kStored) {
            std::memcpy(pbOut + i * sizeof(float), &s.stored[i], sizeof s.stored[i]);
        }
    }
}

} // namespace KvRef
