// A coded source file as the engine hands it through: a sequence of coded
// units (512-byte DSS blocks, or the packets of a WMA-like stream), each
// standing for a number of decoded frames.
//
// Amounts: the decoded form is 16-bit PCM in `decoded`; a unit of n decoded
// frames stands for n * decoded.BlockAlignBytes() bytes of it. That is the
// amount a reader reports to the filter, and positions (SetRange, the
// length) count decoded frames.
//
// Pure code. Thread safety: immutable once parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "refengine/core/pcm_format.h"

namespace KvRef {

enum class CodedKind { Dss, Wma };

struct CodedUnit {
    size_t offsetBytes = 0; // in CodedStream::bytes
    uint32_t sizeBytes = 0; // coded bytes
    uint32_t decodedFrames = 0;
    int64_t firstFrame = 0; // decoded frames before this unit
};

struct CodedStream {
    CodedKind kind = CodedKind::Dss;
    std::string name;
    std::string extension; // lower case: "dss", "ds2" or "wma"
    PcmFormat decoded;     // what the amounts count
    std::vector<uint8_t> bytes;
    std::vector<CodedUnit> units;
    uint32_t unitBytes = 0; // the largest unit

    int64_t LengthFrames() const;
    // The index of the unit that holds decoded frame `frame` (the first one
    // for frames before 0), or of the first unit of no frames that starts
    // right at it; units.size() past the end.
    size_t UnitAt(int64_t frame) const;
    // The index one past the last unit that starts before frame `end`; a
    // negative end (-1) means the end of the stream.
    size_t UnitEnd(int64_t end) const;
    // How many units, from index first and before index limit, one read of
    // cbRequest bytes hands out: whole units only, the first whenever its
    // coded bytes fit, each further one only while the decoded amount of the
    // read stays within cbRequest. The filter treats cbRequest as decoded
    // bytes up to its stop position, so the unit that crosses the stop is
    // always the first, and only, unit of its read.
    size_t UnitsForRead(size_t first, size_t limit, uint32_t cbRequest) const;
};

} // namespace KvRef
