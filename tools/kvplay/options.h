// kvplay's command line.
//
//   kvplay [options] [FILE...]
//
// FILEs are the session's tracks in order (track 1 is the first): WAV files,
// or one coded file (dss, ds2, wma). Without any argument kvplay plays the
// embedded demo session into kvplay-demo.wav.
//
// Every option is a row of one table (options.cpp), which both the parser
// and the usage text read: a new option is one row and its field here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KvPlay {

enum class SinkKind { File, Null, Device };

// Which of the project's two modules plays the session: the filter in a
// DirectShow graph, or the media source through Media Foundation.
enum class Pipeline { DShow, Mf };

// A span of media time in 100 ns units, rtFrom before rtTo.
struct TimeSpan {
    int64_t rtFrom = 0;
    int64_t rtTo = 0;
};

struct Options {
    std::vector<std::string> files;
    bool demo = false; // no track files: the embedded demo session

    // Positions are in 100 ns units, converted exactly from the decimal
    // seconds given.
    std::optional<int64_t> rtStart, rtStop; // the seek's start and stop
    double seekRate = 1;               // IMediaSeeking::SetRate; 1, normal speed, is not passed on
    std::optional<float> playbackRate; // IKvTracksReader::SetPlaybackRate
    std::optional<long> bufferMs;      // IKvTracksReader::SetBufferDuration
    bool widest = false;               // mix into the widest track instead of stacking
    std::optional<TimeSpan> selection;
    bool strict = false;
    long readerParam = 0;
    std::vector<int> mutes;                       // 1-based track numbers
    std::vector<std::pair<int, int64_t>> offsets; // track, 100 ns

    Pipeline pipeline = Pipeline::DShow;
    SinkKind sink = SinkKind::File;
    std::string outPath; // default: kvplay-out.wav, or kvplay-demo.wav for the demo
    std::optional<std::string> timelinePath; // --timeline: an SVG picture of the run
    bool quiet = false;
    bool keys = false; // --play reads the transport keys (stdin is a terminal)
    // Not an option: the RIFF size above which --out writes RF64; tests make
    // it small.
    uint64_t riffLimitBytes = 0xFFFFFFFFu;

    // Generators instead of a run: write a synthetic file and exit.
    std::optional<std::string> makeDss, makeWma;
    bool help = false;
};

// Parses argv[1..]; throws UsageError (kvplay_error.h) with a one-line
// message for a bad option or value, an option given twice that is taken
// once, or options that contradict each other.
Options ParseOptions(const std::vector<std::string>& args);

// Decimal seconds ("12", "0.25", "1.5e3"; no sign, hex, blanks or other
// forms) in 100 ns units, exactly, rounded to the nearest unit (halves up).
// option names the option in the message of the UsageError it throws for
// anything else or for more than the longest position.
int64_t ParseSecondsToUnits(const std::string& option, const std::string& text);

// A number as the user would write it: "2", "0.25", "1e+12".
std::string Number(double v);
// A time in 100 ns units as seconds, as the user would write it.
std::string SecondsText(int64_t rtUnits);

// The usage text.
std::string UsageText();

} // namespace KvPlay
