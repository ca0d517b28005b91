// One 512-byte unit of a DSS file, held in memory for the length of one
// operation.
//
// Thread safety: an element is a plain value owned by one thread; it holds no
// shared state.
#pragma once

#include <cstdint>

namespace DssFileFormat {

// Size of every unit of a DSS file, in bytes.
constexpr int kElementBytes = 512;
// Size of the header that opens an audio block, in bytes; also the least
// data an element accepts.
constexpr int kHeaderBytes = 6;

class DssElement {
public:
    DssElement();
    virtual ~DssElement();

    // m_pbData points into the object itself, so a copy would alias the
    // source's buffer; elements are neither copied nor moved.
    DssElement(const DssElement&) = delete;
    DssElement& operator=(const DssElement&) = delete;

    // Copies min(cbData, 512) bytes into the buffer and records that count.
    // Fewer than 6 bytes (or no data) is refused: false, nothing changes.
    // Buffer bytes beyond the copied count keep their previous value (0xFF on
    // a fresh element).
    virtual bool Load(const unsigned char* pbData, int cbData);

    // Writes edited fields back into the data; a bare element has none.
    virtual void WriteBack();

    // The element's data: always m_abBuffer, set at construction.
    unsigned char* const m_pbData;
    // Valid bytes at m_pbData, 0..512.
    int32_t m_cbData;
    unsigned char m_abBuffer[kElementBytes];
};

} // namespace DssFileFormat
