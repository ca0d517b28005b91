// The trace's line formatting and the reading of its setting.
#include "trace/trace_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Kv::FormatTraceText;
using Kv::TraceArg;
using Kv::TraceHr;

// Formats into a buffer of cch chars and returns the text. The '#' fill contains no terminator, so
// the end of the text is the one the formatter wrote, and the returned length must not count it.
// The default size exceeds every expected line, so nothing is cut.
std::string Format(const char* pszFormat, const std::vector<TraceArg>& args, size_t cch = 256) {
    std::vector<char> out(cch, '#');
    const size_t len = FormatTraceText(out.data(), cch, pszFormat, args.data(), args.size());
    EXPECT_EQ(len, std::string(out.data()).size()) << "the length returned is the text's";
    return out.data();
}

TEST(TraceFormat, PlaceholdersTakeTheArgumentsInOrder) {
    const void* p = reinterpret_cast<const void*>(uintptr_t{0xA1B2C3});
    // Pointers print in upper-case hex, zero-padded to the full pointer width, so the expected
    // text depends on the build.
    const std::string pointer = sizeof(void*) == 8 ? "0x0000000000A1B2C3" : "0x00A1B2C3";
    struct Case {
        // {} picks the notation from the argument's type, whereas {x} forces bare upper-case hex
        // without padding. A doubled opening brace stands for one literal brace.
        const char* format;
        // A negative int is widened with its sign before hex output, which is why -1 gives sixteen
        // F digits.
        std::vector<TraceArg> args;
        std::string expected;
    } cases[] = {
        {"plain text", {}, "plain text"},
        {"{} and {}", {TraceArg(-5), TraceArg(7u)}, "-5 and 7"},
        {"64-bit {} {}",
         {TraceArg(int64_t{-9223372036854775807LL - 1}),
          TraceArg(uint64_t{18446744073709551615ULL})},
         "64-bit -9223372036854775808 18446744073709551615"},
        {"hr {}", {TraceArg(TraceHr(static_cast<int32_t>(0x80070005)))}, "hr 0x80070005"},
        {"hr {}", {TraceArg(TraceHr(0))}, "hr 0x00000000"},
        {"{x} {x} {x}",
         {TraceArg(255), TraceArg(-1), TraceArg(TraceHr(1))},
         "FF FFFFFFFFFFFFFFFF 1"},
        {"rate {} {}", {TraceArg(2.0), TraceArg(0.5f)}, "rate 2 0.5"},
        {"ext '{}' '{}'",
         {TraceArg("dss"), TraceArg(static_cast<const char*>(nullptr))},
         "ext 'dss' '(null)'"},
        {"at {}", {TraceArg(p)}, "at " + pointer},
        {"flag {}", {TraceArg(true)}, "flag 1"},
        // Short of arguments, extra arguments, and braces that are not
        // placeholders.
        {"{} {} {}", {TraceArg(1)}, "1 {?} {?}"},
        {"only {}", {TraceArg(1), TraceArg(2)}, "only 1"},
        {"{{} {y} {", {TraceArg(3)}, "{} {y} {"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Format(c.format, c.args), c.expected) << "format \"" << c.format << "\"";
    }
}

// A line longer than the buffer is cut, ends in "...", and never writes
// past the buffer.
TEST(TraceFormat, LongLinesAreCutInsideTheBuffer) {
    struct Case {
        // The size includes the terminator, so 8 leaves room for seven characters.
        size_t cch;
        const char* format;
        std::vector<TraceArg> args;
        // A cut line keeps cch - 4 characters before the dots: "ab123456789" in 8 becomes
        // "ab12...". With a size of 4 nothing is kept, and even the 1 already formatted gives way
        // to the dots.
        std::string expected;
    } cases[] = {
        {8, "abcdefg", {}, "abcdefg"},  // exactly fits
        {8, "abcdefgh", {}, "abcd..."}, // one too many
        {8, "ab{}", {TraceArg(123456789)}, "ab12..."},
        {12, "{}", {TraceArg("a long text argument")}, "a long t..."},
        {4, "{}{}", {TraceArg(1), TraceArg(22)}, "122"},
        {4, "{}{}", {TraceArg(1), TraceArg(333)}, "..."},
    };
    for (const Case& c : cases) {
        // Eight guard bytes follow the size the formatter is told about, and they must still hold
        // '#' afterwards.
        std::vector<char> out(c.cch + 8, '#');
        FormatTraceText(out.data(), c.cch, c.format, c.args.data(), c.args.size());
        EXPECT_EQ(std::string(out.data()), c.expected) << "format \"" << c.format << "\"";
        for (size_t i = c.cch; i < out.size(); ++i) {
            EXPECT_EQ(out[i], '#') << "byte " << i << " written past the buffer";
        }
    }
}

TEST(TraceFormat, SettingTextSwitchesAndNamesTheFile) {
    struct Case {
        // Null, empty and "0" switch tracing off, and "1" switches it on without a file. Other
        // text switches it on and is itself the file name.
        const char* text;
        bool on;
        const char* file;
    } cases[] = {
        {nullptr, false, nullptr},
        {"", false, nullptr},
        {"0", false, nullptr},
        {"1", true, nullptr},
        {"C:\\temp\\kv.log", true, "C:\\temp\\kv.log"},
        {"10", true, "10"}, // not a switch value: a file name
    };
    for (const Case& c : cases) {
        const Kv::TraceSetting s = Kv::ParseTraceSetting(c.text);
        SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
        EXPECT_EQ(s.bOn, c.on);
        // Null becomes "(none)" on both sides because a std::string must not be built from a null
        // pointer. Strings also compare by content, not by address.
        EXPECT_EQ(s.pszFile != nullptr ? std::string(s.pszFile) : "(none)",
                  c.file != nullptr ? std::string(c.file) : "(none)");
    }
}

} // namespace
