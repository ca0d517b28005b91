#include "options.h"

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "refengine/core/engine_error.h"

namespace KvPlay {
namespace {

using KvRef::EngineError;

// Positions, offsets and selections in seconds stay below this, so that a
// position in 100 ns units (and the filter's stop position, at most 2^62 - 1
// units) never overflows. About 14,600 years.
constexpr double kMaxSeconds = 461168601842.0;
constexpr long kMaxBufferMs = 60000;

double ParseNumber(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0') {
        throw EngineError(option + ": '" + text + "' is not a number");
    }
    if (!std::isfinite(v) || errno == ERANGE) {
        throw EngineError(option + ": '" + text + "' is not a finite number");
    }
    return v;
}

long ParseInteger(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0') {
        throw EngineError(option + ": '" + text + "' is not a whole number");
    }
    if (errno == ERANGE) {
        throw EngineError(option + ": " + text + " is out of range");
    }
    return v;
}

// A position in seconds: 0 up to kMaxSeconds.
double ParseSeconds(const std::string& option, const std::string& text) {
    double v = ParseNumber(option, text);
    if (v < 0) {
        throw EngineError(option + ": " + text + " is negative (seconds from the start)");
    }
    if (v > kMaxSeconds) {
        throw EngineError(option + ": " + text + " s is beyond the longest position (" +
                          std::to_string(static_cast<int64_t>(kMaxSeconds)) + " s)");
    }
    return v;
}

int ParseTrack(const std::string& option, const std::string& text) {
    long v = ParseInteger(option, text);
    if (v < 1) {
        throw EngineError(option + ": track numbers start at 1");
    }
    if (v > std::numeric_limits<int>::max()) {
        throw EngineError(option + ": " + text + " is out of range");
    }
    return static_cast<int>(v);
}

// "A:B" into two texts.
std::pair<std::string, std::string> SplitPair(const std::string& option, const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        throw EngineError(option + ": expected A:B, got '" + text + "'");
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

} // namespace

std::string Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

const char* UsageText() {
    return "usage: kvplay [options] [FILE...]\n"
           "  FILE...              tracks (wav), or one coded file (dss, ds2, wma);\n"
           "                       no arguments: the demo session into kvplay-demo.wav\n"
           "  --start S, --stop S  seek start and stop position in seconds\n"
           "  --rate R             seeking rate (IMediaSeeking::SetRate): 1, or above 1\n"
           "  --playback-rate R    the filter's playback rate, above 0\n"
           "  --buffer-ms N        milliseconds of audio per buffer, 1 to 60000\n"
           "  --widest             mix into the widest track's channels (default: stack;\n"
           "                       the demo session is always mixed)\n"
           "  --selection A:B      play the selection from A to B seconds\n"
           "  --strict             strict track state\n"
           "  --reader-param N     value handed to every reader\n"
           "  --mute N             mute track N (from 1)\n"
           "  --offset N:S         place track N at S seconds\n"
           "  --out FILE           write what the pin delivers (default kvplay-out.wav)\n"
           "  --null               discard, as fast as the graph runs\n"
           "  --play               render to the default audio device\n"
           "  --timeline FILE.svg  also draw the run: time stamps against media position,\n"
           "                       discontinuities, end of stream, over a waveform overview\n"
           "  --quiet              no progress bar\n"
           "  --make-dss FILE      write a synthetic DSS-block file and exit\n"
           "  --make-wma FILE      write a synthetic WMA-like stream and exit\n"
           "With --play on a terminal: space pauses and resumes, left and right seek 5 s,\n"
           "q stops. Exit codes: 1 bad input, 2 graph failure, 3 no audio device, 4 the\n"
           "run delivered nothing, 5 the output could not be written.\n";
}

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    o.demo = args.empty();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw EngineError(a + ": needs a value");
            }
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--start") {
            o.startSeconds = ParseSeconds(a, value());
        } else if (a == "--stop") {
            o.stopSeconds = ParseSeconds(a, value());
        } else if (a == "--rate") {
            const std::string& text = value();
            o.seekRate = ParseNumber(a, text);
            if (o.seekRate != 1 && !(o.seekRate > 1)) {
                throw EngineError(a + ": " + text +
                                  " is not played: the filter takes only rates above 1 (1 is "
                                  "normal speed)");
            }
        } else if (a == "--playback-rate") {
            const std::string& text = value();
            double rate = ParseNumber(a, text);
            if (!(rate > 0) || rate > std::numeric_limits<float>::max() ||
                static_cast<float>(rate) == 0) {
                throw EngineError(a + ": " + text + " is not a playback rate above 0");
            }
            o.playbackRate = static_cast<float>(rate);
            o.playbackRateSet = true;
        } else if (a == "--buffer-ms") {
            const std::string& text = value();
            o.bufferMs = ParseInteger(a, text);
            if (o.bufferMs < 1 || o.bufferMs > kMaxBufferMs) {
                throw EngineError(a + ": " + text + " is outside 1 to " +
                                  std::to_string(kMaxBufferMs) + " ms");
            }
        } else if (a == "--widest") {
            o.widest = true;
        } else if (a == "--selection") {
            auto [from, to] = SplitPair(a, value());
            o.selectionStart = ParseSeconds(a, from);
            o.selectionEnd = ParseSeconds(a, to);
            if (o.selectionEnd <= o.selectionStart) {
                throw EngineError(a + ": " + to + " is not after " + from +
                                  " (the selection would be empty)");
            }
            o.selectionSet = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--reader-param") {
            o.readerParam = ParseInteger(a, value());
        } else if (a == "--mute") {
            o.mutes.push_back(ParseTrack(a, value()));
        } else if (a == "--offset") {
            auto [track, seconds] = SplitPair(a, value());
            o.offsets.emplace_back(ParseTrack(a, track), ParseSeconds(a, seconds));
        } else if (a == "--out") {
            o.outPath = value();
            o.sink = SinkKind::File;
        } else if (a == "--null") {
            o.sink = SinkKind::Null;
        } else if (a == "--play") {
            o.sink = SinkKind::Device;
        } else if (a == "--timeline") {
            o.timelinePath = value();
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--make-dss") {
            o.makeDss = value();
        } else if (a == "--make-wma") {
            o.makeWma = value();
        } else if (a.size() > 1 && a[0] == '-') {
            throw EngineError(a + ": unknown option (kvplay --help lists them)");
        } else {
            o.files.push_back(a);
        }
    }
    bool generating = !o.makeDss.empty() || !o.makeWma.empty();
    if (o.files.empty() && !o.help && !generating) {
        o.demo = true;
        o.widest = true; // three tracks of 1, 2 and 2 channels sound best mixed
    }
    if (o.stopSeconds >= 0 && o.stopSeconds <= std::max(0.0, o.startSeconds)) {
        throw EngineError("--stop: " + Number(o.stopSeconds) + " s is not after the start (" +
                          Number(std::max(0.0, o.startSeconds)) + " s): nothing would play");
    }
    if (!o.timelinePath.empty() && o.sink == SinkKind::Device) {
        // The renderer's path has no grabber, so nothing would be recorded.
        throw EngineError("--timeline: cannot draw a --play run (use --out or --null)");
    }
    if (o.outPath.empty()) {
        o.outPath = o.demo ? "kvplay-demo.wav" : "kvplay-out.wav";
    }
    return o;
}

} // namespace KvPlay
