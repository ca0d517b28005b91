#include "core/reader_properties.h"

#include <cstring>

namespace Kv {

void WipeSecret(char* p, size_t cb) {
    volatile char* v = p;
    while (cb-- > 0) {
        *v++ = 0;
    }
}

HRESULT KeepPassword(char (&szSecret)[kPasswordBufferSize], const char* pszPassword) {
    if (pszPassword == nullptr) {
        return E_POINTER;
    }
    size_t cch = 0;
    while (cch < kPasswordBufferSize && pszPassword[cch] != '\0') {
        ++cch;
    }
    if (cch < 4 || cch > kPasswordBufferSize - 1) {
        return E_INVALIDARG;
    }
    WipeSecret(szSecret, sizeof(szSecret));
    std::memcpy(szSecret, pszPassword, cch + 1);
    return S_OK;
}

} // namespace Kv
