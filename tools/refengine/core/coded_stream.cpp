#include "refengine/core/coded_stream.h"

#include <algorithm>

namespace KvRef {

int64_t CodedStream::LengthFrames() const {
    return units.empty() ? 0 : units.back().firstFrame + units.back().decodedFrames;
}

size_t CodedStream::UnitAt(int64_t frame) const {
    // The first unit whose end lies beyond frame, or that starts at or after
    // it: a unit of no frames at the position (a leading block with frame
    // count 0, say) belongs to what plays from there. Both ends only grow
    // along the units, so the test divides them in two.
    auto it = std::partition_point(units.begin(), units.end(), [frame](const CodedUnit& u) {
        return u.firstFrame + static_cast<int64_t>(u.decodedFrames) <= frame &&
               u.firstFrame < frame;
    });
    return static_cast<size_t>(it - units.begin());
}

size_t CodedStream::UnitEnd(int64_t end) const {
    if (end < 0) {
        return units.size();
    }
    auto it = std::lower_bound(units.begin(), units.end(), end,
                               [](const CodedUnit& u, int64_t e) { return u.firstFrame < e; });
    return static_cast<size_t>(it - units.begin());
}

size_t CodedStream::UnitsForRead(size_t first, size_t limit, uint32_t cbRequest) const {
    const uint64_t frameBytes = decoded.BlockAlignBytes();
    uint64_t coded = 0;
    uint64_t amount = 0;
    size_t i = first;
    for (; i < limit; ++i) {
        const CodedUnit& u = units[i];
        uint64_t nextCoded = coded + u.sizeBytes;
        uint64_t nextAmount = amount + u.decodedFrames * frameBytes;
        if (nextCoded > cbRequest || (i > first && nextAmount > cbRequest)) {
            break;
        }
        coded = nextCoded;
        amount = nextAmount;
    }
    return i - first;
}

} // namespace KvRef
