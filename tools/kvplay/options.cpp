#include "options.h"

#include <cstdlib>

#include "engine_error.h"

namespace KvPlay {
namespace {

using KvRef::EngineError;

double ParseNumber(const std::string& option, const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != '\0') {
        throw EngineError(option + ": '" + text + "' is not a number");
    }
    return v;
}

long ParseInteger(const std::string& option, const std::string& text) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0') {
        throw EngineError(option + ": '" + text + "' is not a whole number");
    }
    return v;
}

int ParseTrack(const std::string& option, const std::string& text) {
    long v = ParseInteger(option, text);
    if (v < 1) {
        throw EngineError(option + ": track numbers start at 1");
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

const char* UsageText() {
    return "usage: kvplay [options] [FILE...]\n"
           "  FILE...              tracks (wav), or one coded file (dss, ds2, wma);\n"
           "                       no arguments: the demo session into kvplay-demo.wav\n"
           "  --start S, --stop S  seek start and stop position in seconds\n"
           "  --rate R             seeking rate (IMediaSeeking::SetRate)\n"
           "  --playback-rate R    the filter's playback rate\n"
           "  --buffer-ms N        milliseconds of audio per buffer\n"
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
           "  --make-wma FILE      write a synthetic WMA-like stream and exit\n";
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
            o.startSeconds = ParseNumber(a, value());
        } else if (a == "--stop") {
            o.stopSeconds = ParseNumber(a, value());
        } else if (a == "--rate") {
            o.seekRate = ParseNumber(a, value());
        } else if (a == "--playback-rate") {
            o.playbackRate = static_cast<float>(ParseNumber(a, value()));
            o.playbackRateSet = true;
        } else if (a == "--buffer-ms") {
            o.bufferMs = ParseInteger(a, value());
        } else if (a == "--widest") {
            o.widest = true;
        } else if (a == "--selection") {
            auto [from, to] = SplitPair(a, value());
            o.selectionStart = ParseNumber(a, from);
            o.selectionEnd = ParseNumber(a, to);
            o.selectionSet = true;
        } else if (a == "--strict") {
            o.strict = true;
        } else if (a == "--reader-param") {
            o.readerParam = ParseInteger(a, value());
        } else if (a == "--mute") {
            o.mutes.push_back(ParseTrack(a, value()));
        } else if (a == "--offset") {
            auto [track, seconds] = SplitPair(a, value());
            o.offsets.emplace_back(ParseTrack(a, track), ParseNumber(a, seconds));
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
