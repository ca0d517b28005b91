// Pointer-sized integer types. On x86-64 Linux a pointer is 64 bits, as it
// is for the 64-bit SDK; the 32-bit build gets these from mingw-w64.
#pragma once

#include <cstdint>

typedef intptr_t INT_PTR, *PINT_PTR;
typedef uintptr_t UINT_PTR, *PUINT_PTR;
typedef intptr_t LONG_PTR, *PLONG_PTR;
typedef uintptr_t ULONG_PTR, *PULONG_PTR;
typedef ULONG_PTR DWORD_PTR, *PDWORD_PTR;
typedef ULONG_PTR SIZE_T, *PSIZE_T;
typedef LONG_PTR SSIZE_T, *PSSIZE_T;
typedef int64_t LONG64, INT64;
typedef uint64_t ULONG64, DWORD64, UINT64;
typedef int32_t INT32, LONG32;
typedef uint32_t UINT32, ULONG32, DWORD32;
