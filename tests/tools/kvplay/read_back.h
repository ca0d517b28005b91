// Reads a file the tests wrote back whole, by its UTF-8 name (through the
// wide-character functions, as kvplay writes it).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kvplay/output_file.h"

inline std::vector<uint8_t> ReadBack(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = KvPlay::OpenFile(path, L"rb");
    if (f == nullptr) {
        return bytes;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
    }
    std::fclose(f);
    return bytes;
}
