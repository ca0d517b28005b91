#include "dss/dss_trim.h"

#include <cmath>
#include <cstring>

#include "dss/dss_block.h"

namespace DssFileFormat {

// The trim, step by step:
//  1. Data too short for a header (or none) is refused before anything is
//     written: the caller's bytes stay as they are and the block yields 0.
//     Running on with the unparsed block would copy its made-up construction
//     header over the caller's data.
//  2. Parse the first min(cbBlock, 512) bytes into a block on the stack.
//  3. Excess in whole frames: k = floor(excess / samples per frame + 0.5) in
//     double precision, half a frame rounding up; a negative excess is 0.
//     k is compared with the frame count while still a double, so a huge
//     excess never reaches a double-to-int conversion it would overflow.
//  4. The frame count (byte 2, or byte 5 standing in when byte 2 is 0) drops
//     by k, down to 0 at most; the second frame count becomes "none" (0xFF)
//     so byte 2 alone describes the block from now on.
//  5. Write the header back into the block object and copy the same n bytes
//     to the caller. The 12-bit fields and the mode re-encode to the bytes
//     they came from, so only bytes 2 and 5 can differ.
//  6. Return samples per frame times the new frame count.
int TrimBlockAtStop(unsigned char* pbBlock, int cbBlock, int nExcessSamples) {
    if (pbBlock == nullptr || cbBlock < kHeaderBytes) {
        return 0;
    }
    const int cbUsed = cbBlock > kElementBytes ? kElementBytes : cbBlock;

    DssBlock block;
    block.Parse(pbBlock, cbUsed);

    const int nSamplesPerFrame = block.GetSamplesPerFrame();
    const int nExcess = nExcessSamples < 0 ? 0 : nExcessSamples;
    const double dExcessFrames = std::floor(static_cast<double>(nExcess) / nSamplesPerFrame + 0.5);

    const int nFrames = block.GetFrameCount();
    int nNewFrames = 0;
    if (dExcessFrames < nFrames) {
        nNewFrames = nFrames - static_cast<int>(dExcessFrames);
    }
    block.m_bFrameCount2 = kNoFrameCount2;
    block.m_bFrameCount = static_cast<uint8_t>(nNewFrames);
    block.WriteBack();

    std::memcpy(pbBlock, block.m_pbData, static_cast<size_t>(cbUsed));
    return nSamplesPerFrame * nNewFrames;
}

} // namespace DssFileFormat
