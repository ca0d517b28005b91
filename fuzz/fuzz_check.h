// The fuzz targets' invariant check: a failed one prints where and aborts,
// which libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond);      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

namespace KvFuzz {

// Eight input bytes as a signed little-endian number (any value, the
// extremes included).
inline int64_t LoadInt64Le(const uint8_t* p) {
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) {
        u |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    int64_t v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

// A message fit for one line of a terminal: it starts with "<name>: " and
// holds printable ASCII only (a file name here is ASCII; UTF-8 would be
// allowed in a real one).
inline bool IsOneLineMessageAbout(const std::string& message, const std::string& name) {
    if (message.rfind(name + ": ", 0) != 0) {
        return false;
    }
    for (char c : message) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            return false;
        }
    }
    return true;
}

} // namespace KvFuzz
