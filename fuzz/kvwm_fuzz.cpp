// Fuzzes the engine's reader of its WMA-like coded streams ("KVWM").
//
// Input: the file image.
//
// Invariants checked:
//  - A refusal is an EngineError naming the file in one printable line.
//  - An accepted stream is exactly its header and packets: packet count
//    units of the packet size, back to back after the 32-byte header, each
//    starting where the one before ended, all but the last of the header's
//    frames per packet and the last of its own count.
//  - Writing the stream's layout back gives a file of the same length and
//    header.
#include <cstdint>
#include <cstring>
#include <vector>

#include "refengine/core/byte_order.h"
#include "refengine/core/coded_stream.h"
#include "refengine/core/engine_error.h"
#include "fuzz_check.h"
#include "refengine/core/wma_file.h"

namespace {

const char kName[] = "fuzz.wma";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    KvRef::CodedStream s;
    try {
        s = KvRef::ParseWmaFile(file, kName);
    } catch (const KvRef::EngineError& e) {
        FUZZ_CHECK(KvFuzz::IsOneLineMessageAbout(e.what(), kName));
        return 0;
    }
    FUZZ_CHECK(size >= KvRef::kWmaHeaderBytes);
    KvRef::WmaStreamSpec layout;
    layout.channels = KvRef::LoadLe16(data + 6);
    layout.samplesPerSec = KvRef::LoadLe32(data + 8);
    layout.packetBytes = KvRef::LoadLe32(data + 12);
    layout.framesPerPacket = KvRef::LoadLe32(data + 16);
    layout.packetCount = KvRef::LoadLe32(data + 20);
    layout.lastPacketFrames = KvRef::LoadLe32(data + 24);
    FUZZ_CHECK(s.units.size() == layout.packetCount);
    FUZZ_CHECK(s.decoded.channels == layout.channels && s.decoded.bitsPerSample == 16);
    FUZZ_CHECK(s.unitBytes == layout.packetBytes);
    int64_t next = 0;
    for (size_t i = 0; i < s.units.size(); ++i) {
        const KvRef::CodedUnit& u = s.units[i];
        FUZZ_CHECK(u.offsetBytes == KvRef::kWmaHeaderBytes + i * uint64_t{layout.packetBytes});
        FUZZ_CHECK(u.sizeBytes == layout.packetBytes);
        FUZZ_CHECK(u.firstFrame == next);
        FUZZ_CHECK(u.decodedFrames ==
                   (i + 1 == s.units.size() ? layout.lastPacketFrames : layout.framesPerPacket));
        FUZZ_CHECK(u.decodedFrames > 0);
        next += u.decodedFrames;
    }
    FUZZ_CHECK(s.units.back().offsetBytes + s.units.back().sizeBytes == size);
    FUZZ_CHECK(s.LengthFrames() == next);
    std::vector<uint8_t> rebuilt = KvRef::MakeWmaFile(layout);
    FUZZ_CHECK(rebuilt.size() == size);
    FUZZ_CHECK(std::memcmp(rebuilt.data(), data, 28) == 0);
    return 0;
}
