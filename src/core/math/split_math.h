// The pieces a filled sample of uncompressed output is cut into on its way
// downstream: at most a sixteenth of a second each, and no tail under 128
// bytes. Pure arithmetic, callable from any thread.
#pragma once

#include "core/math/fill_math.h"

#include <cstdint>

namespace SplitMath {

// Frames in a sixteenth of a second at this rate, at least one so that a
// split always advances.
inline uint32_t ChunkFrames(uint32_t samplesPerSec) {
    const uint32_t chunk = samplesPerSec / 16;
    return chunk == 0 ? 1 : chunk;
}

// The length of the next piece when `rest` bytes remain: a chunk of
// chunkFrames frames, or what remains if that is less; and when a full
// chunk would leave a tail of fewer than 128 bytes (but some), half of the
// rest in whole frames instead, so that the last two pieces share it. A
// rest too short to halve into whole frames goes as one piece.
inline uint32_t NextPieceBytes(uint32_t rest, uint32_t chunkFrames, uint32_t blockAlign) {
    const uint64_t chunkBytes = uint64_t(chunkFrames) * blockAlign;
    uint32_t n = chunkBytes < rest ? static_cast<uint32_t>(chunkBytes) : rest;
    const uint32_t tail = rest - n;
    if (tail != 0 && tail < 128 && blockAlign != 0) {
        n = (rest / 2) / blockAlign * blockAlign;
    }
    return n == 0 ? rest : n;
}

// The duration of a piece of cbPiece bytes: whole frames at the output
// rate, in 100 ns units, truncated. Not divided by the seeking rate.
inline int64_t PieceDuration(uint32_t cbPiece, uint32_t blockAlign, uint32_t samplesPerSec) {
    if (blockAlign == 0 || samplesPerSec == 0) {
        return 0;
    }
    return int64_t(cbPiece / blockAlign) * FillMath::kUnitsPerSecond / int64_t(samplesPerSec);
}

// The stop stamp of a piece: the filled sample's start stamp plus the
// duration of its pieces so far (this one included, summed unscaled)
// divided by the seeking rate the sample was stamped with (a positive
// number), truncated. The pieces then tile the sample's stamped interval:
// none overlaps the next sample, and no gap exceeds one unit of rounding.
// At rate 1.0 each piece lasts exactly its own duration.
inline int64_t PieceStop(int64_t tSampleStart, int64_t rtPiecesSoFar, double dRate) {
    // At rate 1.0 a sum within 2^53 converts to a double and back exactly,
    // so the division and the truncation change nothing and are skipped.
    constexpr int64_t kExactInDouble = int64_t(1) << 53;
    if (dRate == 1.0 && rtPiecesSoFar <= kExactInDouble && rtPiecesSoFar >= -kExactInDouble) {
        return FillMath::AddSaturate(tSampleStart, rtPiecesSoFar);
    }
    return FillMath::AddSaturate(tSampleStart,
                                 FillMath::TruncToInt64(double(rtPiecesSoFar) / dRate));
}

} // namespace SplitMath
