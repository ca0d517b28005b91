#include "kvplay/waveform_overview.h"

#include <algorithm>
#include <cmath>

#include "refengine/core/sample_codec.h"

namespace KvPlay {

WaveformOverview::WaveformOverview(const KvRef::PcmFormat& format) : m_format(format) {}

void WaveformOverview::Add(const uint8_t* pb, size_t cbData) {
    const size_t cbFrame = m_format.BlockAlignBytes();
    if (cbFrame == 0) {
        return;
    }
    // Complete a frame left over from the last call first.
    if (!m_partialFrame.empty()) {
        size_t take = std::min(cbData, cbFrame - m_partialFrame.size());
        m_partialFrame.insert(m_partialFrame.end(), pb, pb + take);
        pb += take;
        cbData -= take;
        if (m_partialFrame.size() < cbFrame) {
            return;
        }
        AddFrame(m_partialFrame.data());
        m_partialFrame.clear();
    }
    for (; cbData >= cbFrame; pb += cbFrame, cbData -= cbFrame) {
        AddFrame(pb);
    }
    m_partialFrame.assign(pb, pb + cbData);
}

void WaveformOverview::AddFrame(const uint8_t* pFrame) {
    if (m_levels.empty() || m_framesInLast == m_framesPerLevel) {
        if (m_levels.size() == kMaxLevels) {
            MergePairs();
        }
        if (m_levels.empty() || m_framesInLast == m_framesPerLevel) {
            m_levels.push_back(LevelRange());
            m_framesInLast = 0;
            m_bLastHasValue = false;
        }
    }
    LevelRange& level = m_levels.back();
    const uint32_t cbSample = m_format.BytesPerSample();
    for (uint16_t c = 0; c < m_format.channels; ++c) {
        double v = KvRef::LoadUnit(pFrame + c * cbSample, m_format);
        if (std::isnan(v)) {
            continue;
        }
        float f = static_cast<float>(v);
        if (!m_bLastHasValue) {
            level.min = level.max = f;
            m_bLastHasValue = true;
        } else {
            level.min = std::min(level.min, f);
            level.max = std::max(level.max, f);
        }
    }
    ++m_framesInLast;
}

// Halves the levels. Called only when the last level is full, so every pair
// covers exactly twice the old frames per level. A level whose frames were
// all NaN holds 0..0, which widens its neighbour to include silence: a
// harmless mark for output that carried no number.
void WaveformOverview::MergePairs() {
    size_t n = m_levels.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const LevelRange& a = m_levels[2 * i];
        const LevelRange& b = m_levels[2 * i + 1];
        m_levels[i] = LevelRange{std::min(a.min, b.min), std::max(a.max, b.max)};
    }
    m_levels.resize(n);
    m_framesPerLevel *= 2;
    m_framesInLast = m_framesPerLevel;
}

} // namespace KvPlay
