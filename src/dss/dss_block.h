// An audio block of a DSS file with its 6-byte header decoded into fields.
//
// Header layout, bytes b0..b5 (the two 12-bit fields carry no meaning here and
// are re-encoded unchanged):
//   b0  bits 7..4: field 1 bits 3..0     bits 3..0: field 2 bits 11..8
//   b1  field 1 bits 11..4
//   b2  frame count
//   b3  field 2 bits 7..0
//   b4  mode
//   b5  second frame count, 0xFF for none
//
// Thread safety: a block is a plain value owned by one thread.
#pragma once

#include <cstdint>

#include "dss/dss_element.h"

namespace DssFileFormat {

// The value of m_bFrameCount2 that means "no second frame count".
constexpr uint8_t kNoFrameCount2 = 0xFF;

class DssBlock : public DssElement {
public:
    DssBlock();
    ~DssBlock() override;

    // Encodes the fields into m_abHeader and copies those 6 bytes over the
    // first 6 bytes of the data; the other 506 bytes are not touched.
    void WriteBack() override;

    // Load() and in addition decodes the first 6 bytes into the fields.
    // On refusal (fewer than 6 bytes) every field keeps its value.
    virtual bool Parse(const unsigned char* pbData, int cbData);

    // Decoded samples per frame by mode: 288, 240, 256, or 1 for mode 8 and
    // above (the mode compared as an unsigned number).
    uint16_t GetSamplesPerFrame() const;

    // The frame count, or the second frame count when the first is 0 and a
    // second one is present; otherwise 0.
    uint8_t GetFrameCount() const;

    unsigned char m_abHeader[kHeaderBytes];
    uint16_t m_wHeaderField1; // 12 bits used
    uint16_t m_wHeaderField2; // 12 bits used
    uint8_t m_bFrameCount;
    uint8_t m_bFrameCount2;
    int32_t m_nMode; // b4, zero-extended
};

} // namespace DssFileFormat
