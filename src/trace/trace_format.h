// The trace's line formatting: pure text work, no platform and no memory
// allocation, so that a traced call on the streaming thread costs only the
// formatting itself.
//
// A format string holds text and placeholders, filled from the arguments in
// order:
//   {}   the argument in its natural form: integers in decimal, pointers as
//        0x and 8 or 16 hex digits, doubles as %g, text as it is (null as
//        "(null)"), an HRESULT wrapped in TraceHr as 0x and 8 hex digits
//   {x}  an integer in hex, without 0x
//   {{   a literal '{'
// A placeholder without an argument shows as "{?}"; arguments left over
// are ignored. A line longer than the buffer is cut and ends in "...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace Kv {

// An HRESULT (or any 32-bit code) to be shown in hex: Kv::TraceHr(hr).
struct TraceHr {
    template <class T> explicit TraceHr(T v) : hr(static_cast<int32_t>(v)) {}
    int32_t hr;
};

// One argument of a trace line.
struct TraceArg {
    enum class Kind { Signed, Unsigned, Double, Text, Pointer, Hr };

    template <class T, typename std::enable_if<std::is_integral<T>::value, int>::type = 0>
    TraceArg(T v) { // NOLINT: implicit on purpose, built from each argument
        if (std::is_signed<T>::value) {
            kind = Kind::Signed;
            i = static_cast<long long>(v);
        } else {
            kind = Kind::Unsigned;
            u = static_cast<unsigned long long>(v);
        }
    }
    TraceArg(double v) : kind(Kind::Double), d(v) {}
    TraceArg(const char* s) : kind(Kind::Text), text(s) {}
    TraceArg(const void* p) : kind(Kind::Pointer), ptr(p) {}
    TraceArg(TraceHr h) : kind(Kind::Hr), u(static_cast<uint32_t>(h.hr)) {}

    Kind kind;
    union {
        long long i;
        unsigned long long u;
        double d;
        const char* text;
        const void* ptr;
    };
};

// What a trace setting (the environment variable's or the registry's text)
// asks for: empty or "0" off; "1" on, to the debugger only; any other text
// on, and to the file it names (pszFile points into the text).
struct TraceSetting {
    bool bOn;
    const char* pszFile;
};
TraceSetting ParseTraceSetting(const char* pszText);

// Writes the formatted text into pszOut (cchOut bytes, cchOut >= 4),
// always terminated; returns its length.
size_t FormatTraceText(char* pszOut, size_t cchOut, const char* pszFormat, const TraceArg* pArgs,
                       size_t cArgs);

} // namespace Kv
