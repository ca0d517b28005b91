/*
 * Splits a DSS-block file into one CodedUnit per 512-byte block, without decoding any audio, and
 * builds synthetic files of the same shape. The parser checks the size first, so that its loop
 * sees only whole blocks, then takes the mode and decoded length from each block header and lays
 * the units end to end on a running frame count. The maker goes the other way: it fills each block
 * with a pattern and has DssBlock write the header fields into it.
 */
#include "refengine/core/dss_file.h"

#include <cstring>

#include "refengine/core/byte_order.h"
#include "dss/dss_block.h"
#include "refengine/core/engine_error.h"

namespace KvRef {

CodedStream ParseDssFile(std::vector<uint8_t> bytes, const std::string& name,
                         const std::string& extension) {
    if (bytes.size() < kDssFileHeaderBytes) {
        throw FileError(name, "truncated: " + std::to_string(bytes.size()) +
                                  " bytes, shorter than the " +
                                  std::to_string(kDssFileHeaderBytes) + "-byte file header");
    }
    size_t body = bytes.size() - kDssFileHeaderBytes;
    if (body == 0) {
        throw FileError(name, "malformed: no audio blocks after the file header");
    }
    // With 2148 bytes the body is 1124, so 1124 % 512 leaves 100 and the message says 100 of 512
    // bytes.
    if (body % kDssBlockBytes != 0) {
        throw FileError(name, "truncated: the last block has " +
                                  std::to_string(body % kDssBlockBytes) + " of " +
                                  std::to_string(kDssBlockBytes) + " bytes");
    }
    CodedStream s;
    s.kind = CodedKind::Dss;
    s.name = name;
    s.extension = extension;
    s.decoded = IntFormat(kDssSamplesPerSec, 16, 1);
    s.unitBytes = kDssBlockBytes;
    int64_t frame = 0;
    for (size_t off = kDssFileHeaderBytes; off < bytes.size(); off += kDssBlockBytes) {
        DssFileFormat::DssBlock block;
        block.Parse(bytes.data() + off, static_cast<int>(kDssBlockBytes));
        if (block.m_nMode > kDssHighestMode) {
            throw FileError(name, "malformed: block " + std::to_string(s.units.size()) +
                                      " has unknown mode " + std::to_string(block.m_nMode));
        }
        CodedUnit u;
        u.offsetBytes = off;
        u.sizeBytes = kDssBlockBytes;
        u.decodedFrames = static_cast<uint32_t>(block.GetSamplesPerFrame()) * block.GetFrameCount();
        // A unit starts where the ones before it end. A block with frame count 0 keeps its unit
        // but adds no frames, so the next unit gets the same firstFrame.
        u.firstFrame = frame;
        frame += u.decodedFrames;
        s.units.push_back(u);
    }
    if (frame == 0) {
        throw FileError(name, "no audio: every one of its " + std::to_string(s.units.size()) +
                                  " blocks has frame count 0");
    }
    s.bytes = std::move(bytes);
    return s;
}

std::vector<uint8_t> MakeDssFile(int mode, const std::vector<uint8_t>& frameCounts) {
    std::vector<uint8_t> out(kDssFileHeaderBytes, 0xFF);
    static const char kLabel[] = "Synthetic DSS-block file";
    std::memcpy(out.data(), kLabel, sizeof kLabel);
    for (size_t i = 0; i < frameCounts.size(); ++i) {
        size_t off = out.size();
        out.resize(off + kDssBlockBytes);
        uint8_t* b = out.data() + off;
        for (uint32_t j = 6; j < kDssBlockBytes; ++j) {
            b[j] = static_cast<uint8_t>(i * 7 + j);
        }
        // The number replaces pattern bytes 6 to 9; the pattern alone repeats every 256 blocks, as
        // i * 7 + j is cut to a byte.
        StoreLe32(b + 6, static_cast<uint32_t>(i));
        DssFileFormat::DssBlock block;
        // Parsed once the pattern is in place, because the whole block is copied back from
        // m_pbData below, frame data included.
        block.Parse(b, static_cast<int>(kDssBlockBytes));
        block.m_wHeaderField1 = static_cast<uint16_t>(i & 0xFFF);
        block.m_wHeaderField2 = 0x5A5;
        block.m_bFrameCount = frameCounts[i];
        block.m_bFrameCount2 = DssFileFormat::kNoFrameCount2;
        block.m_nMode = mode;
        block.WriteBack();
        std::memcpy(b, block.m_pbData, kDssBlockBytes);
    }
    return out;
}

} // namespace KvRef
