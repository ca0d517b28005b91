// kvplay's command line.
//
//   kvplay [options] [FILE...]
//
// FILEs are the session's tracks in order (track 1 is the first): WAV files,
// or one coded file (dss, ds2, wma). Without any argument kvplay plays the
// embedded demo session into kvplay-demo.wav.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace KvPlay {

enum class SinkKind { File, Null, Device };

struct Options {
    std::vector<std::string> files;
    bool demo = false; // no arguments at all

    // Seeking, in seconds; negative means not given.
    double startSeconds = -1;
    double stopSeconds = -1;
    double seekRate = 1; // IMediaSeeking::SetRate; 1, normal speed, is not passed on
    bool playbackRateSet = false;
    float playbackRate = 1.0f; // IKvTracksReader::SetPlaybackRate
    long bufferMs = -1;        // IKvTracksReader::SetBufferDuration
    bool widest = false;       // mix into the widest track instead of stacking
    bool selectionSet = false;
    double selectionStart = 0, selectionEnd = 0; // seconds
    bool strict = false;
    long readerParam = 0;
    std::vector<int> mutes;                      // 1-based track numbers
    std::vector<std::pair<int, double>> offsets; // track, seconds

    SinkKind sink = SinkKind::File;
    std::string outPath;      // default: kvplay-out.wav, or kvplay-demo.wav for the demo
    std::string timelinePath; // --timeline: an SVG picture of the run; empty: none
    bool quiet = false;
    bool keys = false; // --play reads the transport keys (stdin is a terminal)
    // Not an option: the RIFF size above which --out writes RF64; tests make
    // it small.
    uint64_t riffLimitBytes = 0xFFFFFFFFu;

    // Generators instead of a run: write a synthetic file and exit.
    std::string makeDss, makeWma;
    bool help = false;
};

// Parses argv[1..]; throws KvRef::EngineError with a one-line message for a
// bad option or value.
Options ParseOptions(const std::vector<std::string>& args);

// A number as the user would write it: "2", "0.25", "1e+12".
std::string Number(double v);

// The usage text.
const char* UsageText();

} // namespace KvPlay
