/*
 * Combines placed tracks into one block of interleaved output frames. The constructor fixes format
 * and length from the placements. Render then cuts each unmuted track to the asked range, reads
 * that part from its source and has AddTrack add it to an accumulator, which is written out once
 * all tracks are in. Integer output sums in 64-bit integers and float output in doubles, both
 * through the same track loop.
 */
#include "mixer.h"

#include <algorithm>
#include <cstring>

#include "engine_error.h"
#include "sample_codec.h"

namespace KvRef {
namespace {

// Accumulators: integers at 32-bit scale, or doubles for float output.
struct IntAcc {
    // The sum may leave the 32-bit range for a while, as clamping happens once, at the store. In
    // 16-bit terms 30000 + 30000 - 40000 comes out as 20000; clamping at each step would give
    // -7233.
    std::vector<int64_t> sums;
    void Add(size_t i, const uint8_t* p, const PcmFormat& f) {
        sums[i] += LoadScaled32(p, f.bitsPerSample);
    }
};
// A float sample that reaches an output sample alone is kept as it was
// stored and written back bit for bit: adding it to 0.0 would turn -0.0 into
// +0.0, and the trip through double would quiet a signalling NaN.
struct FloatAcc {
    enum : uint8_t { kNone, kStored, kSum };
    std::vector<double> sums;
    std::vector<uint32_t> stored; // the bits of the one float sample (kStored)
    std::vector<uint8_t> state;
    // The state goes from kNone to kStored for a first float sample, and to kSum for a first
    // integer sample or any second one. sums is filled in kStored too, so 0.25 followed by 0.5
    // gives 0.75.
    void Add(size_t i, const uint8_t* p, const PcmFormat& f) {
        double v = LoadUnit(p, f);
        if (state[i] == kNone && f.kind == SampleKind::Float) {
            std::memcpy(&stored[i], p, sizeof stored[i]);
            sums[i] = v;
            state[i] = kStored;
            return;
        }
        sums[i] = state[i] == kNone ? v : sums[i] + v;
        state[i] = kSum;
    }
};

// What the output format is made of: see the top of mixer.h.
struct Shape {
    bool anyFloat = false;
    uint16_t widestBits = 0;
    uint64_t channels = 0; // not narrowed: FrameBytesOf sees any sum
};

// For 16-bit stereo plus 24-bit mono, mixing gives 2 channels and stacking 3, both at 24 bits. A
// 32-bit integer track counts as float.
Shape ShapeOf(const std::vector<TrackPlacement>& tracks, ChannelLayout layout) {
    Shape s;
    for (const TrackPlacement& t : tracks) {
        const PcmFormat& f = t.track->format;
        s.anyFloat = s.anyFloat || f.kind == SampleKind::Float || f.bitsPerSample == 32;
        s.widestBits = std::max(s.widestBits, f.bitsPerSample);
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
    // Whole frames only: 10 bytes of 16-bit stereo count as 2 frames. This must run before data is
    // moved from.
    t->frames = static_cast<int64_t>(data.size() / format.BlockAlignBytes());
    t->source = std::make_shared<MemorySource>(name, std::move(data));
    return t;
}

void CheckPlacement(const std::string& what, int64_t startFrame, int64_t frames) {
    // The range tests on startFrame come first so that the subtraction stays bounded; startFrame +
    // frames could overflow instead.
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
    return shape.channels * (shape.anyFloat ? 4 : shape.widestBits / 8u);
}

PcmFormat Mixer::FormatOf(const std::vector<TrackPlacement>& tracks, ChannelLayout layout) {
    if (tracks.empty()) {
        return PcmFormat();
    }
    Shape shape = ShapeOf(tracks, layout);
    uint32_t rate = tracks.front().track->format.samplesPerSec;
    // Stacked channels must total at most 65535 to survive this cast.
    auto channels = static_cast<uint16_t>(shape.channels);
    return shape.anyFloat ? FloatFormat(rate, channels)
                          : IntFormat(rate, shape.widestBits, channels);
}

// The parameter has been moved from when the format is computed, so FormatOf reads m_tracks, which
// must stay declared ahead of m_format.
Mixer::Mixer(std::vector<TrackPlacement> tracks, ChannelLayout layout)
    : m_tracks(std::move(tracks)), m_layout(layout), m_format(FormatOf(m_tracks, layout)) {
    for (const TrackPlacement& t : m_tracks) {
        // Checked before the sum below, which then cannot overflow. Muted tracks count towards the
        // length as well.
        CheckPlacement(t.track->name, t.startFrame, t.track->Frames());
        m_llLengthFrames = std::max(m_llLengthFrames, t.startFrame + t.track->Frames());
    }
}

bool Mixer::AnyAudible() const {
    return std::any_of(m_tracks.begin(), m_tracks.end(),
                       [](const TrackPlacement& t) { return !t.muted; });
}

template <class Acc>
void Mixer::AddTrack(const TrackPlacement& t, int firstOut, int64_t firstFrame, int64_t from,
                     int64_t to, const uint8_t* in, Acc* acc) const {
    const PcmFormat& format = t.track->format;
    const uint32_t inChannels = format.channels;
    const uint32_t outChannels = m_format.channels;
    const uint32_t frameBytes = format.BlockAlignBytes();
    const uint32_t bytesPerSample = format.BytesPerSample();
    // A negative firstOut means mixing: a mono track then goes to every output channel, and a
    // wider one to channels 0 upwards, leaving the rest untouched. Stacked mono stays in its own
    // channel.
    const bool spread = firstOut < 0 && inChannels == 1;
    for (int64_t frame = from; frame < to; ++frame, in += frameBytes) {
        size_t outBase = static_cast<size_t>(frame - firstFrame) * outChannels;
        if (spread) {
            for (uint32_t c = 0; c < outChannels; ++c) {
                acc->Add(outBase + c, in, format);
            }
            continue;
        }
        uint32_t base = firstOut < 0 ? 0 : static_cast<uint32_t>(firstOut);
        for (uint32_t c = 0; c < inChannels; ++c) {
            acc->Add(outBase + base + c, in + c * bytesPerSample, format);
        }
    }
}

void Mixer::Render(int64_t firstFrame, uint32_t frameCount, uint8_t* pbOut) const {
    const size_t samples = static_cast<size_t>(frameCount) * m_format.channels;
    const uint32_t bytesPerSample = m_format.BytesPerSample();
    std::vector<uint8_t> in; // one track's part of the range, as stored
    auto addAll = [&](auto* acc) {
        int firstOut = 0;
        for (const TrackPlacement& t : m_tracks) {
            int channel = m_layout == ChannelLayout::Stack ? firstOut : -1;
            // Advanced before the skip below, so a muted or out-of-range track keeps its channels
            // and those after it do not shift.
            firstOut += t.track->format.channels;
            const TrackData& track = *t.track;
            // The overlap of request and track, with to exclusive: 50 frames from 100 against a
            // long track starting at 120 give 120 to 150, read from the track's own frame 0.
            int64_t from = std::max(firstFrame, t.startFrame);
            int64_t to = std::min(firstFrame + frameCount, t.startFrame + track.Frames());
            if (t.muted || from >= to) {
                continue;
            }
            const uint32_t frameBytes = track.format.BlockAlignBytes();
            in.resize(static_cast<size_t>(to - from) * frameBytes);
            track.source->ReadAt(track.dataOffset +
                                     static_cast<uint64_t>(from - t.startFrame) * frameBytes,
                                 in.size(), in.data());
            AddTrack(t, channel, firstFrame, from, to, in.data(), acc);
        }
    };
    if (m_format.kind == SampleKind::Float) {
        FloatAcc acc{std::vector<double>(samples, 0.0), std::vector<uint32_t>(samples, 0),
                     std::vector<uint8_t>(samples, FloatAcc::kNone)};
        addAll(&acc);
        for (size_t i = 0; i < samples; ++i) {
            uint8_t* p = pbOut + i * bytesPerSample;
            if (acc.state[i] == FloatAcc::kStored) {
                std::memcpy(p, &acc.stored[i], sizeof acc.stored[i]);
            } else {
                StoreFloat(p, acc.sums[i]);
            }
        }
    } else {
        IntAcc acc{std::vector<int64_t>(samples, 0)};
        addAll(&acc);
        // A sum no track touched is 0, which 8-bit output stores as its midpoint, 128.
        for (size_t i = 0; i < samples; ++i) {
            StoreScaled32(pbOut + i * bytesPerSample, m_format.bitsPerSample, acc.sums[i]);
        }
    }
}

} // namespace KvRef
