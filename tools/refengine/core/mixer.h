// The combined output of a set of PCM tracks placed on a timeline: the work a
// host's engine does before the filter sees any audio.
//
// Output format, chosen from every track (muted ones too, so muting never
// changes the format the pin has offered):
//   - rate: the tracks' one rate (the engine refuses others beforehand);
//   - sample: 32-bit float if any track is float or 32-bit integer (the
//     filter reads 32 bits as float), else the widest integer size of 8, 16
//     or 24 bits;
//   - channels: the widest track's count (ChannelLayout::MixToWidest) or the
//     sum of all tracks' counts (ChannelLayout::Stack).
//
// Mixing (MixToWidest): channel c of a track adds into output channel c; a
// mono track adds into every output channel. Integer output is summed at
// 32-bit scale and saturated; float output is summed in double precision and
// not clipped. One audible track alone comes out bit for bit as it was
// stored, NaN payloads and -0.0 included (a 32-bit integer track as its
// value / 2^31 in float).
// Stacking: each track owns its own channels, in track order; a muted
// track's channels are silent.
//
// Positions are timeline frames; frame 0 is the start of the timeline and
// the output is silent wherever no audible track plays.
//
// Pure code. Thread safety: immutable after construction; any number of
// threads may Render at once (the sources serialise their reads). A render
// that mixes works in a MixScratch: the caller's, kept for its next render
// so that rendering allocates nothing once it has rendered its longest
// range (a reader keeps one), or one of the call's own. Not thread-local
// storage: in the mingw-w64 builds a thread_local with a destructor is
// destroyed after its emulated storage has been freed when a thread other
// than the main one ends (a filter's worker, a std::thread), so its vectors
// were freed again through pointers read from freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "refengine/core/byte_source.h"
#include "refengine/core/engine_error.h"
#include "refengine/core/pcm_format.h"

namespace KvRef {

enum class ChannelLayout { MixToWidest, Stack };

// The longest timeline: the filter stamps frame f at f * 10^7 / rate in
// 64-bit units of 100 ns, which must not overflow.
inline constexpr int64_t kMaxTimelineFrames = INT64_MAX / 10000000;

// One track's audio: frames whole frames of format, read from source at
// dataOffset as they are played (never held whole).
struct TrackData {
    std::string name;
    PcmFormat format;
    std::shared_ptr<const ByteSource> source;
    uint64_t dataOffset = 0;
    int64_t frames = 0;

    int64_t Frames() const { return frames; }
};

// A track of the whole frames in data, held in memory.
std::shared_ptr<const TrackData> MemoryTrack(const std::string& name, const PcmFormat& format,
                                             std::vector<uint8_t> data);

// A track of the WAV (or RF64) file in source, named as the source is: its
// headers read now (ParseWavLayout, warnings to warn, refusals thrown as
// EngineError), its audio read from source as it plays.
std::shared_ptr<const TrackData> WavTrack(std::shared_ptr<const ByteSource> source,
                                          const WarningSink& warn = {});

struct TrackPlacement {
    std::shared_ptr<const TrackData> track;
    int64_t startFrame = 0; // may be negative: the track's head is cut off
    bool muted = false;
};

// Refuses, with EngineError "<what>: ...", a placement whose start or end
// lies outside +-kMaxTimelineFrames.
void CheckPlacement(const std::string& what, int64_t startFrame, int64_t frames);

// What a mixing render works in, grown as needed and kept between renders.
struct MixScratch {
    std::vector<uint8_t> in; // one track's part of the range, as stored
    // Integer output: the sums at 32-bit scale, saturated when stored.
    std::vector<int64_t> sums;
    // Float output: the sums in double precision. A float sample that
    // reaches an output sample alone is kept as it was stored and written
    // back bit for bit: adding it to 0.0 would turn -0.0 into +0.0, and the
    // trip through double would quiet a signalling NaN.
    std::vector<double> values; // one run of one track, as doubles
    std::vector<double> fsums;
    std::vector<uint32_t> stored; // the bits of the one float sample (kStored)
    std::vector<uint8_t> state;
};

class Mixer {
public:
    // Checks every placement (CheckPlacement, naming the track's file).
    Mixer(std::vector<TrackPlacement> tracks, ChannelLayout layout);

    // The output format tracks would have in layout: see the top of this
    // file. The frame may exceed what a pin can carry (65,535 bytes); the
    // engine checks that before it builds a Mixer.
    static PcmFormat FormatOf(const std::vector<TrackPlacement>& tracks, ChannelLayout layout);
    // FormatOf's frame in bytes, as a 64-bit number (channels and bytes per
    // sample multiplied before any narrowing).
    static uint64_t FrameBytesOf(const std::vector<TrackPlacement>& tracks, ChannelLayout layout);

    // All zero without tracks.
    const PcmFormat& OutputFormat() const { return m_format; }
    // The end of the last track, at least 0.
    int64_t LengthFrames() const { return m_llLengthFrames; }
    // Whether any track is audible.
    bool AnyAudible() const;

    // Writes frameCount frames of output from timeline frame firstFrame
    // (within +-kMaxTimelineFrames) to pbOut (frameCount *
    // OutputFormat().BlockAlignBytes() bytes), reading each audible track's
    // part of the range from its source. A failed read throws EngineError.
    void Render(int64_t firstFrame, uint32_t frameCount, uint8_t* pbOut) const;
    // The same in the caller's scratch memory (one render at a time in it).
    void Render(int64_t firstFrame, uint32_t frameCount, uint8_t* pbOut, MixScratch& scratch) const;

private:
    std::vector<TrackPlacement> m_tracks;
    ChannelLayout m_layout;
    PcmFormat m_format;
    int64_t m_llLengthFrames = 0;
};

} // namespace KvRef
