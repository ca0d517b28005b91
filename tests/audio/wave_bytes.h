// Byte images of the wave format records, for tests that check whole
// records: a field written to the wrong offset, or a byte that should have
// been left alone, shows as a byte mismatch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

template <typename T> using ByteImage = std::array<uint8_t, sizeof(T)>;

template <typename T> ByteImage<T> BytesOf(const T& record) {
    ByteImage<T> bytes;
    std::memcpy(bytes.data(), static_cast<const void*>(&record), sizeof(T));
    return bytes;
}

// Fills every byte with seed, seed + 1, ... so that no field starts at zero
// and neighbouring fields differ.
template <typename T> void FillPattern(T& record, uint8_t seed) {
    auto* pb = reinterpret_cast<unsigned char*>(&record);
    for (size_t i = 0; i < sizeof(T); ++i) {
        pb[i] = static_cast<unsigned char>(seed + i);
    }
}

// Bytes [first, last) of a record's image.
template <typename T>
std::vector<uint8_t> Slice(const ByteImage<T>& bytes, size_t first, size_t last) {
    return std::vector<uint8_t>(bytes.begin() + first, bytes.begin() + last);
}
