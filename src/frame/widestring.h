// Wide-string copies that the filter and pin names need.
#pragma once

#include "platform/platform.h"

// A new[]'d copy of psz (delete[] it), or null when psz is null or memory is short.
WCHAR* NewWideString(LPCWSTR psz);

// A task-memory copy of psz in *ppszReturn: E_POINTER for a null
// ppszReturn, E_OUTOFMEMORY (and *ppszReturn null) when memory is short.
HRESULT WINAPI AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);

// Copies psz (null: the empty string) into a buffer of cchDest characters,
// cut short if need be and always terminated; a buffer of 0 characters is
// left untouched.
void CopyWideStringTruncated(WCHAR* pDest, size_t cchDest, LPCWSTR psz);

// TRUE when both strings hold the same characters.
BOOL WideStringsEqual(LPCWSTR psz1, LPCWSTR psz2);
