// The guard around each call into the track engine: a structured exception
// that another runtime raises inside the engine (a C++ exception of an MSVC
// engine, a RaiseException of the engine's own) would otherwise pass
// through the filter's frames, which cannot catch it, and end the process.
// The guard turns such an exception into E_FAIL for the call that raised it.
//
// Which exceptions: software codes (the customer bit, 0x20000000, set), the
// kind another runtime's throw or a RaiseException of the engine uses, except
// GCC's own (0x20474343 and its two unwind companions), which are the
// filter's C++ exceptions and go on to the filter's catch blocks
// unchanged (CKorvException keeps its code). System faults (access
// violations, stack overflow, breakpoints, OutputDebugString's notice) are
// not touched: a fault stays a fault, and a debugger sees it where it
// happened.
//
// What it costs the engine: its frames between the guard and the raise are
// unwound the platform's way (RtlUnwind on x86, RtlUnwindEx on x64), so an
// MSVC engine runs its destructors; frames of a GCC-built engine on x86
// (DWARF unwinding, not structured) are abandoned without theirs.
//
// One implementation per target, chosen by the build: x86 registers an
// exception record on the thread's chain (engine_guard_x86.cpp), x64 calls
// through a function whose unwind information names the handler
// (engine_guard_x64.S), the native build calls straight through
// (engine_guard_none.cpp).
#pragma once

#include "platform/platform.h"

#include <cstdint>

extern "C" {

typedef HRESULT (*KvEngineCallFn)(void* pContext);

// Calls pfnCall(pContext) and returns its result; if the call raises a
// foreign exception, returns E_FAIL and stores the exception code in
// *pdwException (left untouched otherwise). A C++ exception of this module
// passes through unchanged.
HRESULT KvGuardedEngineCall(KvEngineCallFn pfnCall, void* pContext, DWORD* pdwException);
}

namespace Kv {

// True for the exception codes the guard turns into E_FAIL (see above).
constexpr bool IsForeignEngineException(uint32_t dwCode) {
    return (dwCode & 0x20000000u) != 0 && (dwCode & 0x00FFFFFFu) != 0x00474343u;
}

} // namespace Kv
