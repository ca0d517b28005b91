#include "mixer.h"

#include <algorithm>
#include <cstring>

#include "sample_codec.h"

namespace KvRef {
namespace {

// Accumulators: integers at 32-bit scale, or doubles for float output.
struct IntAcc {
    std::vector<int64_t> sums;
    void Add(size_t i, const uint8_t* p, const PcmFormat& f) {
        sums[i] += LoadScaled32(p, f.bitsPerSample);
    }
};
// The first value that reaches a sample is taken as it is rather than added
// to 0.0, which would turn a -0.0 into +0.0 and break the bit-exact copy of a
// single float track.
struct FloatAcc {
    std::vector<double> sums;
    std::vector<uint8_t> touched;
    void Add(size_t i, const uint8_t* p, const PcmFormat& f) {
        double v = LoadUnit(p, f);
        sums[i] = touched[i] ? sums[i] + v : v;
        touched[i] = 1;
    }
};

} // namespace

Mixer::Mixer(std::vector<TrackPlacement> tracks, ChannelLayout layout)
    : m_tracks(std::move(tracks)), m_layout(layout) {
    if (m_tracks.empty()) {
        return;
    }
    bool anyFloat = false;
    uint16_t widestBits = 0;
    uint32_t channels = 0;
    for (const TrackPlacement& t : m_tracks) {
        const PcmFormat& f = t.track->format;
        anyFloat = anyFloat || f.kind == SampleKind::Float || f.bitsPerSample == 32;
        widestBits = std::max(widestBits, f.bitsPerSample);
        channels = layout == ChannelLayout::Stack ? channels + f.channels
                                                  : std::max<uint32_t>(channels, f.channels);
        m_llLengthFrames = std::max(m_llLengthFrames, t.startFrame + t.track->Frames());
    }
    uint32_t rate = m_tracks.front().track->format.samplesPerSec;
    m_format = anyFloat ? FloatFormat(rate, static_cast<uint16_t>(channels))
                        : IntFormat(rate, widestBits, static_cast<uint16_t>(channels));
}

bool Mixer::AnyAudible() const {
    return std::any_of(m_tracks.begin(), m_tracks.end(),
                       [](const TrackPlacement& t) { return !t.muted; });
}

template <class Acc>
void Mixer::AddTrack(const TrackPlacement& t, int firstOut, int64_t firstFrame, uint32_t frameCount,
                     Acc* acc) const {
    const TrackData& track = *t.track;
    int64_t from = std::max(firstFrame, t.startFrame);
    int64_t to = std::min(firstFrame + frameCount, t.startFrame + track.Frames());
    const uint32_t inChannels = track.format.channels;
    const uint32_t outChannels = m_format.channels;
    const uint32_t bytesPerSample = track.format.BytesPerSample();
    const bool spread = firstOut < 0 && inChannels == 1;
    for (int64_t frame = from; frame < to; ++frame) {
        const uint8_t* in = track.data.data() +
                            static_cast<size_t>(frame - t.startFrame) * inChannels * bytesPerSample;
        size_t outBase = static_cast<size_t>(frame - firstFrame) * outChannels;
        if (spread) {
            for (uint32_t c = 0; c < outChannels; ++c) {
                acc->Add(outBase + c, in, track.format);
            }
            continue;
        }
        uint32_t base = firstOut < 0 ? 0 : static_cast<uint32_t>(firstOut);
        for (uint32_t c = 0; c < inChannels; ++c) {
            acc->Add(outBase + base + c, in + c * bytesPerSample, track.format);
        }
    }
}

void Mixer::Render(int64_t firstFrame, uint32_t frameCount, uint8_t* pbOut) const {
    const size_t samples = static_cast<size_t>(frameCount) * m_format.channels;
    const uint32_t bytesPerSample = m_format.BytesPerSample();
    auto addAll = [&](auto* acc) {
        int firstOut = 0;
        for (const TrackPlacement& t : m_tracks) {
            int channel = m_layout == ChannelLayout::Stack ? firstOut : -1;
            if (!t.muted) {
                AddTrack(t, channel, firstFrame, frameCount, acc);
            }
            firstOut += t.track->format.channels;
        }
    };
    if (m_format.kind == SampleKind::Float) {
        FloatAcc acc{std::vector<double>(samples, 0.0), std::vector<uint8_t>(samples, 0)};
        addAll(&acc);
        for (size_t i = 0; i < samples; ++i) {
            StoreFloat(pbOut + i * bytesPerSample, acc.sums[i]);
        }
    } else {
        IntAcc acc{std::vector<int64_t>(samples, 0)};
        addAll(&acc);
        for (size_t i = 0; i < samples; ++i) {
            StoreScaled32(pbOut + i * bytesPerSample, m_format.bitsPerSample, acc.sums[i]);
        }
    }
}

} // namespace KvRef
