// HRESULT and Win32 error codes with their published values, and the macros
// that build and test them. HRESULT is 32-bit signed: failures are negative.
#pragma once

#include <windef.h>

// The cast turns a literal such as 0x80004005, which is unsigned, into the negative value that
// FAILED looks for.
#define _HRESULT_TYPEDEF_(code) ((HRESULT)(code))

#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1

#define FACILITY_NULL 0
#define FACILITY_RPC 1
#define FACILITY_DISPATCH 2
#define FACILITY_STORAGE 3
#define FACILITY_ITF 4
#define FACILITY_WIN32 7
#define FACILITY_WINDOWS 8

// Tests the sign only, so S_FALSE counts as success too; comparing with S_OK would reject it.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define IS_ERROR(status) (((uint32_t)(status)) >> 31 == SEVERITY_ERROR)

#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// Undoes MAKE_HRESULT: 0x80070057 shifted right by 16 is 0x8007, and the mask drops the severity
// bit to leave 7, FACILITY_WIN32.
#define HRESULT_FACILITY(hr) ((((uint32_t)(hr)) >> 16) & 0x1fff)
#define HRESULT_SEVERITY(hr) ((((uint32_t)(hr)) >> 31) & 0x1)

// The fields are joined without masking, so a code above 0xFFFF would spill into the facility.
// MAKE_HRESULT(1, 7, 87) gives 0x80070057, the value of E_INVALIDARG.
#define MAKE_HRESULT(sev, fac, code)                                                               \
    ((HRESULT)(((uint32_t)(sev) << 31) | ((uint32_t)(fac) << 16) | ((uint32_t)(code))))
#define MAKE_SCODE(sev, fac, code) MAKE_HRESULT(sev, fac, code)

// Win32 error codes (GetLastError).
#define ERROR_SUCCESS 0
#define NO_ERROR 0
#define ERROR_INVALID_FUNCTION 1
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_OUTOFMEMORY 14
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_ALREADY_EXISTS 183
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_NOT_LOCKED 158
#define ERROR_TIMEOUT 1460

// Zero stays S_OK, and a value with the top bit set is already a failing HRESULT and passes
// through, so converting twice does no harm. Other codes keep their low 16 bits: 203 (0xCB)
// becomes 0x800700CB.
inline HRESULT HRESULT_FROM_WIN32(uint32_t error) {
    return (HRESULT)error <= 0
               ? (HRESULT)error
               : (HRESULT)((error & 0x0000FFFFu) | (FACILITY_WIN32 << 16) | 0x80000000u);
}

#define S_OK _HRESULT_TYPEDEF_(0x00000000)
#define S_FALSE _HRESULT_TYPEDEF_(0x00000001)
#define NOERROR S_OK

#define E_NOTIMPL _HRESULT_TYPEDEF_(0x80004001)
#define E_NOINTERFACE _HRESULT_TYPEDEF_(0x80004002)
#define E_POINTER _HRESULT_TYPEDEF_(0x80004003)
#define E_ABORT _HRESULT_TYPEDEF_(0x80004004)
#define E_FAIL _HRESULT_TYPEDEF_(0x80004005)
#define E_UNEXPECTED _HRESULT_TYPEDEF_(0x8000FFFF)
#define E_ACCESSDENIED _HRESULT_TYPEDEF_(0x80070005)
#define E_HANDLE _HRESULT_TYPEDEF_(0x80070006)
// Wraps ERROR_OUTOFMEMORY (14); ERROR_NOT_ENOUGH_MEMORY (8) converts to 0x80070008 instead, so the
// two do not compare equal.
#define E_OUTOFMEMORY _HRESULT_TYPEDEF_(0x8007000E)
#define E_INVALIDARG _HRESULT_TYPEDEF_(0x80070057)
#define E_PENDING _HRESULT_TYPEDEF_(0x8000000A)

#define CLASS_E_NOAGGREGATION _HRESULT_TYPEDEF_(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE _HRESULT_TYPEDEF_(0x80040111)
#define REGDB_E_CLASSNOTREG _HRESULT_TYPEDEF_(0x80040154)
#define CO_E_NOTINITIALIZED _HRESULT_TYPEDEF_(0x800401F0)
#define RPC_E_CHANGED_MODE _HRESULT_TYPEDEF_(0x80010106)
#define SELFREG_E_CLASS _HRESULT_TYPEDEF_(0x80040201)
#define SELFREG_E_TYPELIB _HRESULT_TYPEDEF_(0x80040200)
