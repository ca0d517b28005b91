/*
 * Turns the bytes of a coded file into a CodedStream, and builds such files from synthetic data.
 * The parser checks the header, then the value ranges, then the exact size, and only then lists
 * one unit per packet. The builder writes the same fields in the same order, so the two must
 * change together.
 */
#include "refengine/core/wma_file.h"

#include <cstring>

#include "refengine/core/byte_order.h"
#include "refengine/core/engine_error.h"

namespace KvRef {

CodedStream ParseWmaFile(std::vector<uint8_t> bytes, const std::string& name) {
    // The size test comes first: it keeps memcmp and the header loads below, which reach byte 27,
    // inside the buffer.
    if (bytes.size() < kWmaHeaderBytes || std::memcmp(bytes.data(), "KVWM", 4) != 0) {
        throw FileError(name, "not a coded stream of this engine (no KVWM header)");
    }
    const uint8_t* h = bytes.data();
    WmaStreamSpec layout;
    uint16_t version = LoadLe16(h + 4);
    layout.channels = LoadLe16(h + 6);
    layout.samplesPerSec = LoadLe32(h + 8);
    layout.packetBytes = LoadLe32(h + 12);
    layout.framesPerPacket = LoadLe32(h + 16);
    layout.packetCount = LoadLe32(h + 20);
    layout.lastPacketFrames = LoadLe32(h + 24);
    if (version != 1) {
        throw FileError(name,
                        "unsupported format: coded stream version " + std::to_string(version));
    }
    if (layout.channels < 1 || layout.channels > 8 || layout.samplesPerSec == 0 ||
        layout.packetBytes == 0 || layout.framesPerPacket == 0 || layout.packetCount == 0 ||
        layout.lastPacketFrames == 0 || layout.lastPacketFrames > layout.framesPerPacket) {
        throw FileError(name, "malformed: coded stream header values out of range");
    }
    // Widened to 64 bits before multiplying: 65536 packets of 65536 bytes would wrap to 0 in 32
    // bits and pass the size test.
    uint64_t need = kWmaHeaderBytes + uint64_t{layout.packetBytes} * layout.packetCount;
    if (bytes.size() < need) {
        throw FileError(name, "truncated: " + std::to_string(bytes.size()) + " bytes, the " +
                                  std::to_string(layout.packetCount) + " packets need " +
                                  std::to_string(need));
    }
    if (bytes.size() > need) {
        throw FileError(name, "malformed: " + std::to_string(bytes.size() - need) +
                                  " bytes after the last packet");
    }
    CodedStream s;
    s.kind = CodedKind::Wma;
    s.name = name;
    s.extension = "wma";
    s.decoded = IntFormat(layout.samplesPerSec, 16, layout.channels);
    s.unitBytes = layout.packetBytes;
    // Running start of each unit: 3 packets of 4096 frames, with 1000 in the last, start at 0,
    // 4096 and 8192.
    int64_t frame = 0;
    for (uint32_t i = 0; i < layout.packetCount; ++i) {
        CodedUnit u;
        u.offsetBytes = kWmaHeaderBytes + size_t{i} * layout.packetBytes;
        u.sizeBytes = layout.packetBytes;
        u.decodedFrames =
            i + 1 == layout.packetCount ? layout.lastPacketFrames : layout.framesPerPacket;
        u.firstFrame = frame;
        frame += u.decodedFrames;
        s.units.push_back(u);
    }
    // Units hold offsets, not pointers, so they stay valid when the buffer moves.
    s.bytes = std::move(bytes);
    return s;
}

// Writes layout unchecked: the default packetCount of 0 gives a bare 32-byte header, which
// ParseWmaFile refuses.
std::vector<uint8_t> MakeWmaFile(const WmaStreamSpec& layout) {
    std::vector<uint8_t> out = {'K', 'V', 'W', 'M'};
    AppendLe16(out, 1);
    AppendLe16(out, layout.channels);
    AppendLe32(out, layout.samplesPerSec);
    AppendLe32(out, layout.packetBytes);
    AppendLe32(out, layout.framesPerPacket);
    AppendLe32(out, layout.packetCount);
    AppendLe32(out, layout.lastPacketFrames);
    AppendLe32(out, 0);
    for (uint32_t i = 0; i < layout.packetCount; ++i) {
        size_t off = out.size();
        out.resize(off + layout.packetBytes);
        for (uint32_t j = 0; j < layout.packetBytes; ++j) {
            out[off + j] = static_cast<uint8_t>((i * 13 + j * 3) & 0xFF);
        }
        // A packet under 4 bytes has no room for its number and keeps the pattern alone.
        if (layout.packetBytes >= 4) {
            StoreLe32(out.data() + off, i);
        }
    }
    return out;
}

} // namespace KvRef
