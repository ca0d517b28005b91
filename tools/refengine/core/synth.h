// Synthetic music for the demo session and the tests: plucked notes (a sine
// with a short attack and an exponential decay) rendered into a WAV image of
// any supported format. No sample files from anywhere.
//
// Pure code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refengine/core/pcm_format.h"

namespace KvRef {

struct Note {
    double startSeconds;
    double seconds;
    double hz;
    double level; // peak, 0..1
};

// A WAV file of `seconds` in format with the notes mixed into every channel
// (channel c slightly delayed, so stereo tracks are not plain mono copies).
std::vector<uint8_t> MakeNotesWav(const PcmFormat& format, double seconds,
                                  const std::vector<Note>& notes);

// The frequency of a MIDI note number (69 is 440 Hz).
double NoteHz(int midiNote);

struct DemoTrack {
    std::string name;
    std::vector<uint8_t> wav;
    double offsetSeconds;
};

// The embedded default session: three short musical tracks at 44.1 kHz
// placed at different offsets (a 16-bit mono bass line from 0 s, a 16-bit
// stereo arpeggio from 0.5 s and a float stereo melody from 1.5 s).
std::vector<DemoTrack> MakeDemoSession();

} // namespace KvRef
