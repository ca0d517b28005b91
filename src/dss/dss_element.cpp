/*
 * Holds up to 512 bytes of block data in a buffer prefilled with 0xFF, which Load overwrites from
 * the start.
 */
#include "dss/dss_element.h"

#include <cstring>

namespace DssFileFormat {

DssElement::DssElement() : m_pbData(m_abBuffer), m_cbData(kElementBytes) {
    std::memset(m_abBuffer, 0xFF, sizeof(m_abBuffer));
}

DssElement::~DssElement() = default;

bool DssElement::Load(const unsigned char* pbData, int cbData) {
    if (pbData == nullptr || cbData < kHeaderBytes) {
        return false;
    }
    const int cbCopy = cbData < kElementBytes ? cbData : kElementBytes;
    std::memcpy(m_pbData, pbData, static_cast<size_t>(cbCopy));
    // Loading 100 bytes after 512 leaves the earlier bytes 100..511 beyond this count.
    m_cbData = cbCopy;
    return true;
}

void DssElement::WriteBack() {}

} // namespace DssFileFormat
