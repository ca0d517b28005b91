// DSS-block files ("dss", "ds2") as the reference engine reads and makes
// them: a header of kDssFileHeaderBytes bytes, whose content the engine does
// not interpret, then 512-byte blocks, each opening with the 6-byte DSS
// block header (frame count, mode; see dss/dss_block.h). A block stands for
// frame count * samples per frame decoded samples of 16-bit mono audio at
// kDssSamplesPerSec.
//
// Pure code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refengine/core/coded_stream.h"

namespace KvRef {

inline constexpr uint32_t kDssFileHeaderBytes = 1024;
inline constexpr uint32_t kDssBlockBytes = 512;
inline constexpr uint32_t kDssSamplesPerSec = 8000;
// Modes above this are not ones the engine knows.
inline constexpr int kDssHighestMode = 7;

// Refuses, with EngineError "<name>: <reason>", a file shorter than its
// header (truncated), one without blocks or with a block of an unknown mode
// (malformed), one whose last block is cut short (truncated), and one whose
// blocks all have frame count 0 (no audio: nothing would play).
CodedStream ParseDssFile(std::vector<uint8_t> bytes, const std::string& name,
                         const std::string& extension);

// A synthetic DSS-block file: `frameCounts.size()` blocks of the given
// mode, block i with frame count frameCounts[i]. The frame data of block i
// are a pattern that starts with i as a 32-bit little-endian number, so a
// test can tell blocks apart.
std::vector<uint8_t> MakeDssFile(int mode, const std::vector<uint8_t>& frameCounts);

} // namespace KvRef
