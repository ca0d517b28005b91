// The WMA-like coded stream of the reference engine ("wma" files): not a
// real codec, only the shape of one, so that coded pass-through can be run
// end to end with synthetic data. Layout, little-endian:
//
//   offset  size  field
//   0       4     "KVWM"
//   4       2     version, 1
//   6       2     channels (1 to 8)
//   8       4     samples per second
//   12      4     bytes of every packet
//   16      4     decoded frames of every packet but the last
//   20      4     packet count
//   24      4     decoded frames of the last packet (1 to the above)
//   28      4     0
//   32            the packets, back to back
//
// The decoded form is 16-bit PCM of the given channels and rate.
//
// Pure code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "refengine/core/coded_stream.h"

namespace KvRef {

inline constexpr uint32_t kWmaHeaderBytes = 32;

struct WmaStreamSpec {
    uint16_t channels = 2;
    uint32_t samplesPerSec = 44100;
    uint32_t packetBytes = 2048;
    uint32_t framesPerPacket = 4096;
    uint32_t packetCount = 0;
    uint32_t lastPacketFrames = 4096;
};

// Refuses, with EngineError "<name>: <reason>", a file without the header
// (not a coded stream), header values out of range (malformed), fewer bytes
// than the packets need (truncated) and bytes after them (malformed).
CodedStream ParseWmaFile(std::vector<uint8_t> bytes, const std::string& name);

// A stream of layout; packet i begins with i as a 32-bit little-endian number,
// followed by a pattern.
std::vector<uint8_t> MakeWmaFile(const WmaStreamSpec& layout);

} // namespace KvRef
