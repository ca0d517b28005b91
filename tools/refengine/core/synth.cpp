/*
 * Renders lists of notes into complete WAV images in memory and builds a small demo session from
 * them. Every note is first summed into one mono buffer of doubles; only then is that buffer
 * clamped, encoded in the requested sample format for each channel and wrapped in a WAV header.
 */
#include "refengine/core/synth.h"

#include <algorithm>
#include <cmath>

#include "refengine/core/sample_codec.h"
#include "refengine/core/wav_file.h"

namespace KvRef {

// Twelve steps make an octave, so note 45 gives 440 * 2^(-24/12) = 110 Hz.
double NoteHz(int midiNote) {
    return 440.0 * std::pow(2.0, (midiNote - 69) / 12.0);
}

std::vector<uint8_t> MakeNotesWav(const PcmFormat& format, double seconds,
                                  const std::vector<Note>& notes) {
    const double kPi = 3.14159265358979323846;
    const double rate = format.samplesPerSec;
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<double> mono(frames + 64, 0.0);
    for (const Note& n : notes) {
        size_t first = static_cast<size_t>(n.startSeconds * rate);
        size_t count = static_cast<size_t>(n.seconds * rate);
        // A note running past the buffer is cut here; overlapping notes add up.
        for (size_t i = 0; i < count && first + i < mono.size(); ++i) {
            double t = i / rate;
            double attack = std::min(1.0, t / 0.005);
            // Fades the last 10 ms (441 samples at 44.1 kHz) down to 1/441, so the note doesn't
            // end in a click.
            double release = std::min(1.0, (count - i) / (0.01 * rate));
            double env = attack * release * std::exp(-3.0 * t / n.seconds);
            mono[first + i] += n.level * env * std::sin(2.0 * kPi * n.hz * t);
        }
    }
    const uint32_t bytesPerSample = format.BytesPerSample();
    std::vector<uint8_t> data(frames * format.BlockAlignBytes());
    for (size_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < format.channels; ++c) {
            // Channel c lags by 16 * c frames; until then it repeats frame 0, where any note's
            // attack is still 0.
            size_t src = f >= c * 16u ? f - c * 16u : 0;
            // Summed notes can exceed full scale, so they're limited before encoding, for float
            // output too.
            double v = std::max(-1.0, std::min(0.999, mono[src]));
            uint8_t* p = data.data() + (f * format.channels + c) * bytesPerSample;
            if (format.kind == SampleKind::Float) {
                StoreFloat(p, v);
            } else {
                StoreScaled32(p, format.bitsPerSample, static_cast<int64_t>(v * 2147483647.0));
            }
        }
    }
    return BuildWav(format, data.data(), data.size());
}

std::vector<DemoTrack> MakeDemoSession() {
    const uint32_t rate = 44100;
    std::vector<DemoTrack> session;

    std::vector<Note> bass;
    const int bassLine[] = {45, 45, 41, 43}; // A2 A2 F2 G2
    for (int i = 0; i < 8; ++i) {
        bass.push_back({i * 0.5, 0.48, NoteHz(bassLine[i % 4]), 0.5});
    }
    session.push_back({"bass.wav", MakeNotesWav(IntFormat(rate, 16, 1), 4.0, bass), 0.0});

    std::vector<Note> arpeggio;
    const int chord[] = {57, 60, 64, 69}; // A minor
    for (int i = 0; i < 24; ++i) {
        // Each note lasts two steps, so neighbours overlap and peak below 0.3 + 0.3 = 0.6.
        arpeggio.push_back({i * 0.125, 0.25, NoteHz(chord[i % 4]), 0.3});
    }
    session.push_back({"arpeggio.wav", MakeNotesWav(IntFormat(rate, 16, 2), 3.0, arpeggio), 0.5});

    std::vector<Note> melody;
    const int tune[] = {76, 74, 72, 71, 72, 74};
    for (int i = 0; i < 6; ++i) {
        melody.push_back({i * 0.4, 0.38, NoteHz(tune[i]), 0.25});
    }
    session.push_back({"melody.wav", MakeNotesWav(FloatFormat(rate, 2), 2.5, melody), 1.5});
    return session;
}

} // namespace KvRef
