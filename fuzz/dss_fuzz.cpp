// Fuzzes the DSS block header codec and the trim at the stop position.
//
// Input: 4 bytes excess in samples (little-endian, signed), 1 byte that
// shortens cbBlock below the data's length (possibly below 0), then the block
// bytes. The block sits in a buffer of exactly its own size, so a read or
// write past the data is caught by the address sanitizer.
//
// Invariants checked:
//  - Parse accepts exactly 6 bytes or more; Parse + WriteBack reproduces the
//    copied bytes, and the buffer beyond them stays 0xFF.
//  - The trim changes no byte at or beyond min(cbBlock, 512), and none but
//    bytes 2 and 5; with fewer than 6 bytes it changes nothing and yields 0.
//  - After a trim byte 5 is 0xFF, and the result is samples per frame times
//    the new byte 2, which equals the old frame count less the excess in
//    whole frames rounded half up (checked in integer arithmetic), never
//    below 0 and never above the old count.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dss/dss_block.h"
#include "dss/dss_trim.h"

#include "fuzz_check.h"

namespace {

// Independent of the code under test: samples per frame by mode byte.
int SamplesPerFrame(unsigned char bMode) {
    if (bMode <= 1) {
        return 288;
    }
    if (bMode <= 5) {
        return 240;
    }
    if (bMode <= 7) {
        return 256;
    }
    return 1;
}

int FrameCount(const unsigned char* pb) {
    if (pb[2] != 0) {
        return pb[2];
    }
    return pb[5] != 0xFF ? pb[5] : 0;
}

void CheckCodec(const unsigned char* pb, int cb) {
    DssFileFormat::DssBlock block;
    const bool bParsed = block.Parse(pb, cb);
    FUZZ_CHECK(bParsed == (cb >= 6));
    if (!bParsed) {
        FUZZ_CHECK(block.m_nMode == 2 && block.m_bFrameCount == 0xFF);
        FUZZ_CHECK(block.m_bFrameCount2 == 0xFF);
        FUZZ_CHECK(block.m_wHeaderField1 == 0xFFF && block.m_wHeaderField2 == 0xFFF);
        return;
    }
    const int cbCopied = cb > 512 ? 512 : cb;
    FUZZ_CHECK(block.m_cbData == cbCopied);
    FUZZ_CHECK(block.m_wHeaderField1 <= 0xFFF && block.m_wHeaderField2 <= 0xFFF);
    FUZZ_CHECK(block.GetSamplesPerFrame() == SamplesPerFrame(pb[4]));
    FUZZ_CHECK(block.GetFrameCount() == FrameCount(pb));
    block.WriteBack();
    FUZZ_CHECK(std::memcmp(block.m_abBuffer, pb, static_cast<size_t>(cbCopied)) == 0);
    for (int i = cbCopied; i < 512; ++i) {
        FUZZ_CHECK(block.m_abBuffer[i] == 0xFF);
    }
}

void CheckTrim(const std::vector<unsigned char>& before, int cb, int nExcessSamples) {
    std::vector<unsigned char> after = before;
    const int nResult = DssFileFormat::TrimBlockAtStop(after.data(), cb, nExcessSamples);

    const int cbUsed = cb < 6 ? 0 : (cb > 512 ? 512 : cb);
    for (size_t i = 0; i < after.size(); ++i) {
        const bool bMayChange = (i == 2 || i == 5) && static_cast<int>(i) < cbUsed;
        FUZZ_CHECK(bMayChange || after[i] == before[i]);
    }
    if (cbUsed == 0) {
        FUZZ_CHECK(nResult == 0);
        return;
    }
    const int64_t s = SamplesPerFrame(before[4]);
    const int64_t e = nExcessSamples < 0 ? 0 : nExcessSamples;
    const int64_t k = (2 * e + s) / (2 * s);
    const int64_t nFrames = FrameCount(before.data());
    const int64_t nExpected = nFrames > k ? nFrames - k : 0;
    FUZZ_CHECK(after[5] == 0xFF);
    FUZZ_CHECK(after[2] == nExpected);
    FUZZ_CHECK(nResult == s * after[2]);
    FUZZ_CHECK(nResult >= 0 && nResult <= 255 * 288);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > 4096) {
        return 0;
    }
    uint32_t uExcess = 0;
    for (int i = 0; i < 4; ++i) {
        uExcess |= static_cast<uint32_t>(data[i]) << (8 * i);
    }
    int32_t nExcessSamples;
    std::memcpy(&nExcessSamples, &uExcess, sizeof(nExcessSamples));

    // Exactly sized, so the sanitizer sees any access past the block.
    const std::vector<unsigned char> block(data + 5, data + size);
    const int cb = static_cast<int>(block.size()) - data[4];

    CheckCodec(block.data(), cb);
    CheckTrim(block, cb, nExcessSamples);
    return 0;
}
