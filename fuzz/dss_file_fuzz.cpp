// Fuzzes the engine's DSS-block file reader and the lookups a coded reader
// makes on what it read.
//
// Input: 8 bytes, a decoded frame position (little-endian, signed), 4 bytes,
// a read request in bytes, then the file image.
//
// Invariants checked:
//  - A refusal is an EngineError naming the file in one printable line.
//  - An accepted file has at least one frame; its units are 512-byte blocks
//    inside the file, back to back after the header, each starting where the
//    one before ended.
//  - UnitAt(frame) is the first unit that ends after frame or starts at or
//    after it (so a unit of no frames at the position is not skipped);
//    UnitEnd(frame) is the first unit that starts at or after frame.
//  - UnitsForRead takes whole units within the request: the first whenever
//    its coded bytes fit, more only while the decoded amount fits too.
#include <cstdint>
#include <cstring>
#include <vector>

#include "refengine/core/byte_order.h"
#include "refengine/core/coded_stream.h"
#include "refengine/core/dss_file.h"
#include "refengine/core/engine_error.h"
#include "fuzz_check.h"

namespace {

const char kName[] = "fuzz.dss";

int64_t EndOf(const KvRef::CodedUnit& u) {
    return u.firstFrame + static_cast<int64_t>(u.decodedFrames);
}

void CheckLookups(const KvRef::CodedStream& s, int64_t frame, uint32_t cbRequest) {
    const size_t at = s.UnitAt(frame);
    FUZZ_CHECK(at <= s.units.size());
    for (size_t i = 0; i < at; ++i) {
        FUZZ_CHECK(EndOf(s.units[i]) <= frame && s.units[i].firstFrame < frame);
    }
    FUZZ_CHECK(at == s.units.size() || EndOf(s.units[at]) > frame ||
               s.units[at].firstFrame >= frame);
    const size_t end = frame < 0 ? s.units.size() : s.UnitEnd(frame);
    FUZZ_CHECK(end <= s.units.size());
    if (frame >= 0) {
        FUZZ_CHECK(end == 0 || s.units[end - 1].firstFrame < frame);
        FUZZ_CHECK(end == s.units.size() || s.units[end].firstFrame >= frame);
    }
    const size_t first = at < end ? at : end;
    const size_t n = s.UnitsForRead(first, end, cbRequest);
    FUZZ_CHECK(first + n <= end);
    uint64_t coded = 0, amount = 0;
    for (size_t i = first; i < first + n; ++i) {
        coded += s.units[i].sizeBytes;
        amount += uint64_t{s.units[i].decodedFrames} * s.decoded.BlockAlignBytes();
    }
    FUZZ_CHECK(coded <= cbRequest);
    FUZZ_CHECK(n <= 1 || amount <= cbRequest);
    if (first < end && n == 0) {
        FUZZ_CHECK(s.units[first].sizeBytes > cbRequest);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 12) {
        return 0;
    }
    const int64_t frame = KvFuzz::LoadInt64Le(data);
    const uint32_t cbRequest = KvRef::LoadLe32(data + 8);
    std::vector<uint8_t> file(data + 12, data + size);
    const size_t cbFile = file.size();

    KvRef::CodedStream s;
    try {
        s = KvRef::ParseDssFile(std::move(file), kName, "dss");
    } catch (const KvRef::EngineError& e) {
        FUZZ_CHECK(KvFuzz::IsOneLineMessageAbout(e.what(), kName));
        return 0;
    }
    FUZZ_CHECK(s.bytes.size() == cbFile);
    FUZZ_CHECK(s.LengthFrames() > 0);
    int64_t next = 0;
    for (size_t i = 0; i < s.units.size(); ++i) {
        const KvRef::CodedUnit& unit = s.units[i];
        FUZZ_CHECK(unit.offsetBytes == KvRef::kDssFileHeaderBytes + i * KvRef::kDssBlockBytes);
        FUZZ_CHECK(unit.sizeBytes == KvRef::kDssBlockBytes);
        FUZZ_CHECK(unit.offsetBytes + unit.sizeBytes <= s.bytes.size());
        FUZZ_CHECK(unit.firstFrame == next);
        next = EndOf(unit);
    }
    FUZZ_CHECK(next == s.LengthFrames());
    CheckLookups(s, frame, cbRequest);
    CheckLookups(s, 0, cbRequest);
    return 0;
}
