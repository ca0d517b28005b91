#include "wma_file.h"

#include <cstring>

#include "byte_order.h"
#include "engine_error.h"

namespace KvRef {

CodedStream ParseWmaFile(std::vector<uint8_t> bytes, const std::string& name) {
    if (bytes.size() < kWmaHeaderBytes || std::memcmp(bytes.data(), "KVWM", 4) != 0) {
        throw FileError(name, "not a coded stream of this engine (no KVWM header)");
    }
    const uint8_t* h = bytes.data();
    WmaStreamSpec spec;
    uint16_t version = LoadLe16(h + 4);
    spec.channels = LoadLe16(h + 6);
    spec.samplesPerSec = LoadLe32(h + 8);
    spec.packetBytes = LoadLe32(h + 12);
    spec.framesPerPacket = LoadLe32(h + 16);
    spec.packetCount = LoadLe32(h + 20);
    spec.lastPacketFrames = LoadLe32(h + 24);
    if (version != 1) {
        throw FileError(name,
                        "unsupported format: coded stream version " + std::to_string(version));
    }
    if (spec.channels < 1 || spec.channels > 8 || spec.samplesPerSec == 0 ||
        spec.packetBytes == 0 || spec.framesPerPacket == 0 || spec.packetCount == 0 ||
        spec.lastPacketFrames == 0 || spec.lastPacketFrames > spec.framesPerPacket) {
        throw FileError(name, "malformed: coded stream header values out of range");
    }
    uint64_t need = kWmaHeaderBytes + uint64_t{spec.packetBytes} * spec.packetCount;
    if (bytes.size() < need) {
        throw FileError(name, "truncated: " + std::to_string(bytes.size()) + " bytes, the " +
                                  std::to_string(spec.packetCount) + " packets need " +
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
    s.decoded = IntFormat(spec.samplesPerSec, 16, spec.channels);
    s.unitBytes = spec.packetBytes;
    int64_t frame = 0;
    for (uint32_t i = 0; i < spec.packetCount; ++i) {
        CodedUnit u;
        u.offsetBytes = kWmaHeaderBytes + size_t{i} * spec.packetBytes;
        u.sizeBytes = spec.packetBytes;
        u.decodedFrames = i + 1 == spec.packetCount ? spec.lastPacketFrames : spec.framesPerPacket;
        u.firstFrame = frame;
        frame += u.decodedFrames;
        s.units.push_back(u);
    }
    s.bytes = std::move(bytes);
    return s;
}

std::vector<uint8_t> MakeWmaFile(const WmaStreamSpec& spec) {
    std::vector<uint8_t> out = {'K', 'V', 'W', 'M'};
    AppendLe16(out, 1);
    AppendLe16(out, spec.channels);
    AppendLe32(out, spec.samplesPerSec);
    AppendLe32(out, spec.packetBytes);
    AppendLe32(out, spec.framesPerPacket);
    AppendLe32(out, spec.packetCount);
    AppendLe32(out, spec.lastPacketFrames);
    AppendLe32(out, 0);
    for (uint32_t i = 0; i < spec.packetCount; ++i) {
        size_t off = out.size();
        out.resize(off + spec.packetBytes);
        for (uint32_t j = 0; j < spec.packetBytes; ++j) {
            out[off + j] = static_cast<uint8_t>((i * 13 + j * 3) & 0xFF);
        }
        if (spec.packetBytes >= 4) {
            StoreLe32(out.data() + off, i);
        }
    }
    return out;
}

} // namespace KvRef
