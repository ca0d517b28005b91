/*
 * Translates the 6-byte header of an audio block between packed bytes and separate fields. Parse
 * fills the fields from the data; callers then edit them, and no edit reaches the data until
 * WriteBack packs them again. The two getters compute from the fields alone, so they reflect an
 * edit at once.
 */
#include "dss/dss_block.h"

#include <cstring>

namespace DssFileFormat {

DssBlock::DssBlock()
    : m_wHeaderField1(0xFFF), m_wHeaderField2(0xFFF), m_bFrameCount(0xFF),
      m_bFrameCount2(kNoFrameCount2), m_nMode(2) {
    std::memset(m_abHeader, 0xFF, sizeof(m_abHeader));
}

DssBlock::~DssBlock() = default;

bool DssBlock::Parse(const unsigned char* pbData, int cbData) {
    if (!Load(pbData, cbData)) {
        return false;
    }
    std::memcpy(m_abHeader, m_pbData, sizeof(m_abHeader));
    const unsigned char* b = m_abHeader;
    // With b0 = 0x12, b1 = 0x34 and b3 = 0x56, the fields become 0x341 and 0x256.
    m_wHeaderField1 = static_cast<uint16_t>((b[1] << 4) | (b[0] >> 4));
    m_wHeaderField2 = static_cast<uint16_t>(((b[0] & 0x0F) << 8) | b[3]);
    m_bFrameCount = b[2];
    m_nMode = b[4];
    m_bFrameCount2 = b[5];
    return true;
}

void DssBlock::WriteBack() {
    unsigned char* b = m_abHeader;
    b[0] = static_cast<unsigned char>(((m_wHeaderField1 & 0x0F) << 4) |
                                      ((m_wHeaderField2 >> 8) & 0x0F));
    b[1] = static_cast<unsigned char>((m_wHeaderField1 >> 4) & 0xFF);
    b[2] = m_bFrameCount;
    b[3] = static_cast<unsigned char>(m_wHeaderField2 & 0xFF);
    // Only the low 8 bits survive: a mode of 0x102 is written as 2.
    b[4] = static_cast<unsigned char>(static_cast<uint32_t>(m_nMode) & 0xFF);
    b[5] = m_bFrameCount2;
    std::memcpy(m_pbData, m_abHeader, sizeof(m_abHeader));
}

uint16_t DssBlock::GetSamplesPerFrame() const {
    const uint32_t mode = static_cast<uint32_t>(m_nMode);
    if (mode <= 1) {
        return 288;
    }
    if (mode <= 5) {
        return 240;
    }
    if (mode <= 7) {
        return 256;
    }
    // Must stay nonzero, because TrimBlockAtStop divides by this result.
    return 1;
}

uint8_t DssBlock::GetFrameCount() const {
    if (m_bFrameCount != 0) {
        return m_bFrameCount;
    }
    if (m_bFrameCount2 != kNoFrameCount2) {
        return m_bFrameCount2;
    }
    return 0;
}

} // namespace DssFileFormat
