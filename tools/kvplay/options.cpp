/*
 * Turns the command line into an Options value and produces the usage text, both from the one
 * table kOptions. ParseOptions looks up each argument with FindOption, takes its value if the row
 * names one, and calls the row's apply function, which parses the text and writes into the Options
 * through ParseState. Checks that involve several options, and defaults that depend on others,
 * come after the loop, so the order of the arguments does not matter to them. Bad input leaves as
 * a UsageError. Times are converted from their decimal digits with integers, not through double.
 */
#include "kvplay/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>

#include "kvplay/kvplay_error.h"
#include "kvplay/time_units.h"

namespace KvPlay {
namespace {

// Positions, offsets and selections stay at or below this, so that a
// position in 100 ns units (and the filter's stop position, at most 2^62 - 1
// units) never overflows. About 14,600 years.
constexpr int64_t kMaxSeconds = 461168601842;
// 4611686018420000000, just below 2^62 - 1 = 4611686018427387903, so the sum of two such values
// still fits into an int64_t.
constexpr int64_t kMaxUnits = kMaxSeconds * kUnitsPerSecond;
// Inclusive. The help text of --buffer-ms states the same limit as a literal, so the two change
// together.
constexpr long kMaxBufferMs = 60000;

// A decimal number as written: [-] digits [. digits] [e [+-] digits], at
// least one digit before the exponent. Its value is digits x 10^exponent.
struct Decimal {
    // May be true for zero as well: "-0" gives negative with empty digits, and ParseSecondsToUnits
    // lets that pass as 0.
    bool negative = false;
    std::string digits; // without leading zeros; empty for 0
    int64_t exponent = 0;
};

// Covers ASCII digits alone, whatever the locale, and takes a negative char, which std::isdigit
// must not be given.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// True only if the whole text fits the grammar; on false d may be partly filled. "12.5e1" gives
// digits "125" and exponent 1 - 1 = 0, so 125.
bool ReadDecimal(const std::string& t, Decimal& d) {
    size_t i = 0;
    d = Decimal();
    if (i < t.size() && t[i] == '-') {
        d.negative = true;
        ++i;
    }
    size_t mantissaDigits = 0;
    int64_t fractionDigits = 0;
    bool point = false;
    // A second point ends the loop, and the text then fails the final length test: "1.2.3" is
    // refused.
    for (; i < t.size() && (IsDigit(t[i]) || (t[i] == '.' && !point)); ++i) {
        if (t[i] == '.') {
            point = true;
            continue;
        }
        ++mantissaDigits;
        fractionDigits += point ? 1 : 0;
        // Leading zeros are dropped from digits but still counted: "0.05" gives digits "5" with
        // two fraction digits, so exponent -2.
        if (!d.digits.empty() || t[i] != '0') {
            d.digits += t[i];
        }
    }
    // Refuses "", "-" and "."; both ".5" and "5." have a digit and pass.
    if (mantissaDigits == 0) {
        return false;
    }
    int64_t exponent = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool minus = i < t.size() && t[i] == '-';
        if (i < t.size() && (t[i] == '-' || t[i] == '+')) {
            ++i;
        }
        size_t first = i;
        for (; i < t.size() && IsDigit(t[i]); ++i) {
            // Capped so that a long exponent cannot overflow; a million is already far beyond what
            // a position or a double can hold.
            exponent = std::min<int64_t>(exponent * 10 + (t[i] - '0'), 1000000);
        }
        // An exponent sign or letter without digits, as in "1e" or "1e+", is refused.
        if (i == first) {
            return false;
        }
        exponent = minus ? -exponent : exponent;
    }
    d.exponent = exponent - fractionDigits;
    return i == t.size();
}

// "nan", "inf", "-infinity"...: numbers, but not finite ones.
bool IsNonFiniteWord(const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // A number in a form ReadDecimal refuses may still overflow in strtod: "+1e999" gives infinity
    // but ends in a digit, so it is reported as not a number.
    return !text.empty() && end != nullptr && *end == '\0' && !std::isfinite(v) &&
           !IsDigit(text.back()) && text.back() != '.';
}

// The decimal's value in its text's grammar, or a UsageError.
double ParseNumber(const std::string& option, const std::string& text) {
    Decimal d;
    // The grammar is tested first because strtod takes more, such as hexadecimal, leading spaces
    // and "nan".
    if (!ReadDecimal(text, d)) {
        if (IsNonFiniteWord(text)) {
            throw UsageError(option + ": '" + text + "' is not a finite number");
        }
        throw UsageError(option + ": '" + text + "' is not a number");
    }
    errno = 0;
    double v = std::strtod(text.c_str(), nullptr);
    // ERANGE also reports underflow: "1e-400" is tiny, not too large, and is accepted with the
    // value strtod gives.
    if (!std::isfinite(v) || (errno == ERANGE && std::fabs(v) > 1)) {
        throw UsageError(option + ": '" + text + "' is not a finite number");
    }
    return v;
}

// Takes an optional minus and digits, nothing else; "", "-", "+5" and "1.5" are refused before
// strtol sees them.
long ParseInteger(const std::string& option, const std::string& text) {
    size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    bool digits = text.size() > first;
    for (size_t i = first; i < text.size(); ++i) {
        digits = digits && IsDigit(text[i]);
    }
    if (!digits) {
        throw UsageError(option + ": '" + text + "' is not a whole number");
    }
    // strtol leaves errno alone on success, so an old ERANGE would otherwise be taken for this
    // call's.
    errno = 0;
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE) {
        throw UsageError(option + ": " + text + " is out of range");
    }
    return v;
}

// The number stays 1-based in the result. Whether the session has such a track is not tested here.
int ParseTrack(const std::string& option, const std::string& text) {
    long v = ParseInteger(option, text);
    if (v < 1) {
        throw UsageError(option + ": track numbers start at 1");
    }
    if (v > std::numeric_limits<int>::max()) {
        throw UsageError(option + ": " + text + " is out of range");
    }
    return static_cast<int>(v);
}

// "A:B" into two texts.
std::pair<std::string, std::string> SplitPair(const std::string& option, const std::string& text) {
    // Splits at the first colon. Empty or odd halves are left to the callers' number parsers:
    // "1:2:3" becomes "1" and "2:3", and the second is refused there.
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        throw UsageError(option + ": expected A:B, got '" + text + "'");
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

// What the parser keeps beside the options: which option chose the sink.
struct ParseState {
    // A reference to the Options that ParseOptions returns, so the apply functions write straight
    // into the result.
    Options& o;
    std::string sinkOption;
    std::string startText, stopText; // as given, for the messages
};

void ChooseSink(ParseState& s, const std::string& option, SinkKind sink) {
    // Records the option rather than comparing sinks, so the message can name both options that
    // conflict.
    if (!s.sinkOption.empty() && s.sinkOption != option) {
        throw UsageError(option + ": cannot be combined with " + s.sinkOption +
                         " (one of --out, --null and --play per run)");
    }
    s.sinkOption = option;
    s.o.sink = sink;
}

// One option: its name, the name of its value in the usage text (null for a
// switch), the usage text's description (lines after the first indented by
// the table), whether it may be given more than once, and what it sets.
struct OptionRow {
    const char* name;
    // Null when the option has no second name.
    const char* alias;
    const char* value;
    const char* help;
    bool repeatable;
    // A plain function pointer, so the lambdas in the table cannot capture; what they need comes
    // through s. For a switch, value is empty.
    void (*apply)(ParseState& s, const std::string& option, const std::string& value);
};

// Read by both FindOption and UsageText, so a new row is parsed and listed at once; the order here
// is the order in the usage text.
const OptionRow kOptions[] = {
    {"--start", nullptr, "S", "seek start position in seconds", false,
     [](ParseState& s, const std::string& n, const std::string& v) {
         s.o.rtStart = ParseSecondsToUnits(n, v);
         s.startText = v;
     }},
    {"--stop", nullptr, "S", "seek stop position in seconds", false,
     [](ParseState& s, const std::string& n, const std::string& v) {
         s.o.rtStop = ParseSecondsToUnits(n, v);
         s.stopText = v;
     }},
    {"--rate", nullptr, "R",
     "seeking rate (IMediaSeeking::SetRate; on mf the source's\nrate control): 1, or above 1",
     false,
     [](ParseState& s, const std::string& n, const std::string& v) {
         s.o.seekRate = ParseNumber(n, v);
         // Exactly 1 passes as normal speed; 0.5, 0 and negative rates are refused.
         if (s.o.seekRate != 1 && !(s.o.seekRate > 1)) {
             throw UsageError(n + ": " + v +
                              " is not played: the filter takes only rates above 1 (1 is "
                              "normal speed)");
         }
     }},
    {"--playback-rate", nullptr, "R", "the filter's playback rate, above 0", false,
     [](ParseState& s, const std::string& n, const std::string& v) {
         double rate = ParseNumber(n, v);
         // The range is tested as double before the cast, since converting a value beyond float's
         // range is undefined. The last test catches what becomes 0 as float: 1e-60 is above 0 as
         // a double only.
         if (!(rate > 0) || rate > std::numeric_limits<float>::max() ||
             static_cast<float>(rate) == 0) {
             throw UsageError(n + ": " + v + " is not a playback rate above 0");
         }
         s.o.playbackRate = static_cast<float>(rate);
     }},
    {"--buffer-ms", nullptr, "N", "milliseconds of audio per buffer, 1 to 60000", false,
     [](ParseState& s, const std::string& n, const std::string& v) {
         long ms = ParseInteger(n, v);
         if (ms < 1 || ms > kMaxBufferMs) {
             throw UsageError(n + ": " + v + " is outside 1 to " + std::to_string(kMaxBufferMs) +
                              " ms");
         }
         s.o.bufferMs = ms;
     }},
    {"--widest", nullptr, nullptr,
     "mix into the widest track's channels (default: stack;\nthe demo session is always mixed)",
     false, [](ParseState& s, const std::string&, const std::string&) { s.o.widest = true; }},
    {"--selection", nullptr, "A:B", "play the selection from A to B seconds", false,
     [](ParseState& s, const std::string& n, const std::string& v) {
         auto [from, to] = SplitPair(n, v);
         TimeSpan span{ParseSecondsToUnits(n, from), ParseSecondsToUnits(n, to)};
         // Compared after rounding to 100 ns units: "1:1.00000001" gives 10000000 for both ends
         // and is refused as empty.
         if (span.rtTo <= span.rtFrom) {
             throw UsageError(n + ": " + to + " is not after " + from +
                              " (the selection would be empty)");
         }
         s.o.selection = span;
     }},
    {"--strict", nullptr, nullptr, "strict track state", false,
     [](ParseState& s, const std::string&, const std::string&) { s.o.strict = true; }},
    {"--reader-param", nullptr, "N", "value handed to every reader", false,
     [](ParseState& s, const std::string& n, const std::string& v) {
         // Any whole number that fits a long is taken, negative ones included.
         s.o.readerParam = ParseInteger(n, v);
     }},
    {"--mute", nullptr, "N", "mute track N (from 1; may be repeated)", true,
     [](ParseState& s, const std::string& n, const std::string& v) {
         // Each use appends, so the list keeps the order given and may hold the same track twice.
         s.o.mutes.push_back(ParseTrack(n, v));
     }},
    {"--offset", nullptr, "N:S", "place track N at S seconds (may be repeated)", true,
     [](ParseState& s, const std::string& n, const std::string& v) {
         auto [track, seconds] = SplitPair(n, v);
         s.o.offsets.emplace_back(ParseTrack(n, track), ParseSecondsToUnits(n, seconds));
     }},
    {"--out", nullptr, "FILE", "write what the pin delivers (default kvplay-out.wav)", false,
     [](ParseState& s, const std::string& n, const std::string& v) {
         ChooseSink(s, n, SinkKind::File);
         s.o.outPath = v;
     }},
    {"--null", nullptr, nullptr, "discard, as fast as the graph runs", false,
     [](ParseState& s, const std::string& n, const std::string&) {
         ChooseSink(s, n, SinkKind::Null);
     }},
    {"--play", nullptr, nullptr, "render to the default audio device", false,
     [](ParseState& s, const std::string& n, const std::string&) {
         ChooseSink(s, n, SinkKind::Device);
     }},
    {"--timeline", nullptr, "FILE.svg",
     "also draw the run: time stamps against media position,\ndiscontinuities, end of stream, "
     "over a waveform overview",
     false, [](ParseState& s, const std::string&, const std::string& v) { s.o.timelinePath = v; }},
    {"--pipeline", nullptr, "NAME",
     "dshow: the filter in a graph (the default); mf: the media\nsource (the source reader for "
     "--out and --null, the media\nsession for --play)",
     false,
     [](ParseState& s, const std::string& n, const std::string& v) {
         // The names are matched exactly, so "MF" is refused.
         if (v == "dshow") {
             s.o.pipeline = Pipeline::DShow;
         } else if (v == "mf") {
             s.o.pipeline = Pipeline::Mf;
         } else {
             throw UsageError(n + ": '" + v + "' is not a pipeline (dshow or mf)");
         }
     }},
    {"--quiet", nullptr, nullptr, "no progress bar", false,
     [](ParseState& s, const std::string&, const std::string&) { s.o.quiet = true; }},
    {"--make-dss", nullptr, "FILE", "write a synthetic DSS-block file and exit", false,
     [](ParseState& s, const std::string&, const std::string& v) { s.o.makeDss = v; }},
    {"--make-wma", nullptr, "FILE", "write a synthetic WMA-like stream and exit", false,
     [](ParseState& s, const std::string&, const std::string& v) { s.o.makeWma = v; }},
    {"--help", "-h", nullptr, "this text", false,
     [](ParseState& s, const std::string&, const std::string&) { s.o.help = true; }},
};

// Matches whole names only: no abbreviations and no "--name=value". The pointer leads into the
// static table and stays valid; null means that the text is no option.
const OptionRow* FindOption(const std::string& a) {
    for (const OptionRow& row : kOptions) {
        if (a == row.name || (row.alias != nullptr && a == row.alias)) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

// Works on the digits because a double has 53 bits of precision, too few for the largest positions
// in 100 ns units. "1.5" has digits "15" and exponent -1, so shift is 6, and the loop runs 2 + 6 =
// 8 times to give 15000000.
int64_t ParseSecondsToUnits(const std::string& option, const std::string& text) {
    ParseNumber(option, text); // the grammar, and the messages for what is not finite
    Decimal d;
    ReadDecimal(text, d);
    if (d.negative && !d.digits.empty()) {
        throw UsageError(option + ": " + text + " is negative (seconds from the start)");
    }
    const std::string beyond = option + ": " + text + " s is beyond the longest position (" +
                               std::to_string(kMaxSeconds) + " s)";
    // digits x 10^(exponent + 7) units: the digits before the unit's point
    // are whole units, the next one rounds.
    const int64_t shift = d.exponent + 7;
    const int64_t n = static_cast<int64_t>(d.digits.size());
    // Up to 19 digits fit into a uint64_t, so the loop below cannot overflow; the exact limit is
    // tested afterwards.
    if (n + shift > 19) {
        throw UsageError(beyond);
    }
    uint64_t units = 0;
    for (int64_t i = 0; i < n + shift; ++i) {
        // Past the last digit the loop appends zeros, which is the multiplication by the remaining
        // power of ten.
        units = units * 10 + (i < n ? static_cast<uint64_t>(d.digits[i] - '0') : 0);
    }
    const int64_t next = n + shift;
    // Rounds half up on the first digit left out: "0.00000005" is half a unit and becomes 1. A
    // negative index means less than a tenth of a unit, as with "0.000000005", and the result
    // stays 0.
    if (next >= 0 && next < n && d.digits[next] >= '5') {
        ++units;
    }
    // Catches what the digit count lets through: 461168601843 s is also a 19-digit number of
    // units, but lies above kMaxUnits.
    if (units > static_cast<uint64_t>(kMaxUnits)) {
        throw UsageError(beyond);
    }
    return static_cast<int64_t>(units);
}

// Nine significant digits without trailing zeros, for messages: 1.5 gives "1.5".
std::string Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// Expects a value of 0 or more, which is what ParseSecondsToUnits returns.
std::string SecondsText(int64_t rtUnits) {
    std::string s = std::to_string(rtUnits / kUnitsPerSecond);
    // Adding a whole second keeps the fraction's leading zeros: for 10500000 units the rest 500000
    // becomes "10500000", without its first character "0500000", and stripped of zeros "05", so
    // the text is "1.05".
    std::string fraction = std::to_string(kUnitsPerSecond + rtUnits % kUnitsPerSecond).substr(1);
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    return fraction.empty() ? s : s + "." + fraction;
}

std::string UsageText() {
    std::string text = "usage: kvplay [options] [FILE...]\n"
                       "  FILE...              tracks (wav), or one coded file (dss, ds2, wma);\n"
                       "                       no arguments: the demo session into "
                       "kvplay-demo.wav\n";
    // The column to which the FILE... lines above are spaced by hand; the two change together.
    const size_t kColumn = 23;
    for (const OptionRow& row : kOptions) {
        std::string left = std::string("  ") + row.name;
        if (row.alias != nullptr) {
            left += std::string(", ") + row.alias;
        }
        if (row.value != nullptr) {
            left += std::string(" ") + row.value;
        }
        // At least one space follows even a name too long for the column, whose description then
        // starts further right.
        left.resize(std::max(left.size() + 1, kColumn), ' ');
        std::string help = row.help;
        // Indents each further line of a description to the column; the search goes on behind the
        // line break just handled.
        for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
            help.insert(at + 1, kColumn, ' ');
        }
        text += left + help + "\n";
    }
    return text + "With --play on a terminal: space pauses and resumes, left and right seek 5 s,\n"
                  "q stops; Ctrl-C ends any run, keeping what --out has written. Exit codes:\n"
                  "1 bad input, 2 graph failure, 3 no audio device, 4 the run delivered\n"
                  "nothing, 5 the output could not be written, 130 interrupted.\n";
}

Options ParseOptions(const std::vector<std::string>& args) {
    Options o;
    ParseState state{o, {}, {}, {}};
    // Holds the rows' main names, so "-h" after "--help" counts as given twice.
    std::set<std::string> given;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const OptionRow* row = FindOption(a);
        if (row == nullptr) {
            // A lone "-" is not an option and is taken as a file name.
            if (a.size() > 1 && a[0] == '-') {
                throw UsageError(a + ": unknown option (kvplay --help lists them)");
            }
            o.files.push_back(a);
            continue;
        }
        // Repeatable options are not entered into the set at all, because the test stops at the
        // first condition.
        if (!row->repeatable && !given.insert(row->name).second) {
            throw UsageError(a + ": given twice (it is taken once)");
        }
        std::string value;
        if (row->value != nullptr) {
            if (i + 1 >= args.size()) {
                throw UsageError(a + ": needs a value");
            }
            value = args[++i];
            // Catches a forgotten value, as in "--out --null". Only known options are refused, so
            // "--start -1" goes on to the number parser, which reports the negative time.
            if (FindOption(value) != nullptr) {
                throw UsageError(a + ": needs a value (" + value + " is an option)");
            }
        }
        row->apply(state, a, value);
    }
    bool generating = o.makeDss || o.makeWma;
    // The demo session stands in when no file is named, even if other options are given; help and
    // the generators need no session.
    if (o.files.empty() && !o.help && !generating) {
        o.demo = true;
        o.widest = true; // three tracks of 1, 2 and 2 channels sound best mixed
    }
    const int64_t rtFrom = o.rtStart.value_or(0);
    // Compared in units, with a missing start counting as 0, so "--stop 0" alone is refused too.
    if (o.rtStop && *o.rtStop <= rtFrom) {
        // A stop that only rounding makes reach the start is refused the same.
        const bool rounded = state.stopText != SecondsText(*o.rtStop);
        throw UsageError("--stop: " + state.stopText + " s is not after the start (" +
                         (o.rtStart ? state.startText : std::string("0")) + " s" +
                         (rounded ? ", in 100 ns units" : "") + "): nothing would play");
    }
    if (o.pipeline == Pipeline::Mf && o.sink == SinkKind::Device && o.seekRate != 1) {
        // The source reader's runs set the rate on the source's own rate
        // control; the media session's rate is left to the host that owns
        // the clock.
        throw UsageError("--rate: not available with --play on --pipeline mf (use --out or "
                         "--null, or --pipeline dshow)");
    }
    if (o.timelinePath && o.sink == SinkKind::Device) {
        // The renderer's path has no grabber, so nothing would be recorded.
        throw UsageError("--timeline: cannot draw a --play run (use --out or --null)");
    }
    // Comes after the demo decision, on which the name depends. An empty value given to --out gets
    // the default name as well.
    if (o.outPath.empty()) {
        o.outPath = o.demo ? "kvplay-demo.wav" : "kvplay-out.wav";
    }
    return o;
}

} // namespace KvPlay
