// Test data shared by the DSS tests.
#pragma once

#include <cstddef>
#include <vector>

namespace dss_test {

// A ramp whose step is coprime to 256, so a shifted, skipped or duplicated
// byte shows at once and no two neighbours are equal.
inline std::vector<unsigned char> Ramp(size_t cb, unsigned char first = 3) {
    std::vector<unsigned char> v(cb);
    for (size_t i = 0; i < cb; ++i) {
        v[i] = static_cast<unsigned char>(first + i * 7);
    }
    return v;
}

// A block of cb bytes: the six header bytes, then the ramp.
inline std::vector<unsigned char> Block(const unsigned char (&header)[6], size_t cb = 512) {
    std::vector<unsigned char> v = Ramp(cb);
    for (size_t i = 0; i < 6 && i < cb; ++i) {
        v[i] = header[i];
    }
    return v;
}

} // namespace dss_test
