// The waveform overview of a run's uncompressed output: the lowest and the
// highest sample value (any channel, in [-1, 1] units) over runs of frames.
// The timeline draws one vertical stroke per pixel column from it, so it
// keeps far fewer values than the output has samples: once it holds
// kMaxLevels levels it merges neighbours in pairs and doubles the frames per
// level. Memory stays bounded however long the run, and the columns drawn
// from it are exact up to one level's frames at their edges.
//
// Pure code. Not thread safe: the sample recorder calls it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "refengine/core/pcm_format.h"

namespace KvPlay {

struct LevelRange {
    float min = 0;
    float max = 0;
};

class WaveformOverview {
public:
    static constexpr size_t kMaxLevels = 16384;

    explicit WaveformOverview(const KvRef::PcmFormat& format);

    // The next bytes of the output. A frame split between two calls is
    // carried over; NaN samples are skipped.
    void Add(const uint8_t* pb, size_t cbData);

    // One range per FramesPerLevel() frames, the last possibly fewer.
    const std::vector<LevelRange>& Levels() const { return m_levels; }
    uint64_t FramesPerLevel() const { return m_framesPerLevel; }
    uint32_t BytesPerFrame() const { return m_format.BlockAlignBytes(); }

private:
    void AddFrame(const uint8_t* pFrame);
    void MergePairs();

    const KvRef::PcmFormat m_format;
    std::vector<LevelRange> m_levels;
    uint64_t m_framesPerLevel = 1;
    uint64_t m_framesInLast = 0;  // frames already in m_levels.back()
    bool m_bLastHasValue = false; // the last level saw a sample that was not NaN
    std::vector<uint8_t> m_partialFrame;
};

} // namespace KvPlay
