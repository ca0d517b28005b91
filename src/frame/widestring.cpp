/*
 * Copies and compares zero-terminated wide strings with a counting loop and memcpy, so each copy
 * has to make room for the terminator itself.
 */
#include "frame/widestring.h"

#include <cstring>
#include <new>

namespace {

size_t WideLength(LPCWSTR psz) {
    size_t cch = 0;
    while (psz[cch] != 0) {
        cch++;
    }
    return cch;
}

} // namespace

WCHAR* NewWideString(LPCWSTR psz) {
    if (psz == nullptr) {
        return nullptr;
    }
    const size_t cch = WideLength(psz) + 1;
    WCHAR* pCopy = new (std::nothrow) WCHAR[cch];
    if (pCopy != nullptr) {
        std::memcpy(pCopy, psz, cch * sizeof(WCHAR));
    }
    return pCopy;
}

HRESULT WINAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
    if (ppszReturn == nullptr) {
        return E_POINTER;
    }
    if (psz == nullptr) {
        psz = L"";
    }
    const size_t cb = (WideLength(psz) + 1) * sizeof(WCHAR);
    *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
    if (*ppszReturn == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*ppszReturn, psz, cb);
    return S_OK;
}

void CopyWideStringTruncated(WCHAR* pDest, size_t cchDest, LPCWSTR psz) {
    if (cchDest == 0) {
        return; // not even the terminator fits
    }
    size_t cch = psz != nullptr ? WideLength(psz) : 0;
    // One place is kept for the terminator: for "abcdef" and a cchDest of 4, cch drops from 6 to 3
    // and the zero goes to index 3.
    if (cch >= cchDest) {
        cch = cchDest - 1;
    }
    if (cch != 0) {
        std::memcpy(pDest, psz, cch * sizeof(WCHAR));
    }
    pDest[cch] = 0;
}

BOOL WideStringsEqual(LPCWSTR psz1, LPCWSTR psz2) {
    // Testing only psz1 for its end is enough: where psz2 ends first the characters differ, so
    // neither pointer passes its terminator.
    while (*psz1 != 0 && *psz1 == *psz2) {
        psz1++;
        psz2++;
    }
    return *psz1 == *psz2;
}
