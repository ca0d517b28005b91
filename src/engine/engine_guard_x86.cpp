// The engine guard on x86: structured exceptions are found through the
// thread's chain of exception records (fs:[0]), innermost first. The guard
// puts a record of its own on the chain for the length of the call; its
// handler, on a foreign exception (engine_guard.h), unwinds the frames
// below it with RtlUnwind (their handlers run, so an MSVC engine's
// destructors do) and jumps back into the guard, which takes its record off
// the chain and returns E_FAIL. A C++ exception of this module unwinds by
// its own tables, not through the chain: the guard takes its record off
// before passing it on.
#include "engine/engine_guard.h"

namespace {

// The platform's record (next, handler) followed by the guard's own state.
struct GuardRecord {
    GuardRecord* pNext;
    void* pfnHandler;
    void* jmp[5]; // __builtin_setjmp's buffer: five words
    DWORD dwCode;
};

GuardRecord* ChainHead() {
    GuardRecord* p;
    __asm__ volatile("movl %%fs:0, %0" : "=r"(p));
    return p;
}

void SetChainHead(GuardRecord* p) {
    __asm__ volatile("movl %0, %%fs:0" : : "r"(p) : "memory");
}

extern "C" EXCEPTION_DISPOSITION __cdecl KvEngineGuardHandler(EXCEPTION_RECORD* pRecord,
                                                              void* pFrame, CONTEXT*, void*) {
    if ((pRecord->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) != 0 ||
        !Kv::IsForeignEngineException(pRecord->ExceptionCode)) {
        return ExceptionContinueSearch;
    }
    GuardRecord* pGuard = static_cast<GuardRecord*>(pFrame);
    pGuard->dwCode = pRecord->ExceptionCode;
    // Unwinds every record below ours and makes ours the head. The
    // continuation address is the instruction after the call, the way a
    // compiler's own handlers call it: RtlUnwind comes back here.
    __asm__ volatile("pushl $0\n\t"
                     "pushl %1\n\t"
                     "pushl $1f\n\t"
                     "pushl %0\n\t"
                     "call _RtlUnwind@16\n"
                     "1:"
                     :
                     : "r"(pFrame), "r"(pRecord)
                     : "eax", "ecx", "edx", "memory", "cc");
    __builtin_longjmp(pGuard->jmp, 1);
}

} // namespace

extern "C" HRESULT KvGuardedEngineCall(KvEngineCallFn pfnCall, void* pContext,
                                       DWORD* pdwException) {
    GuardRecord record;
    record.pNext = ChainHead();
    record.pfnHandler = reinterpret_cast<void*>(&KvEngineGuardHandler);
    record.dwCode = 0;
    if (__builtin_setjmp(record.jmp) != 0) {
        // Back from the handler: the frames below are unwound.
        SetChainHead(record.pNext);
        *pdwException = record.dwCode;
        return E_FAIL;
    }
    SetChainHead(&record);
    HRESULT hr;
    try {
        hr = pfnCall(pContext);
    } catch (...) {
        SetChainHead(record.pNext);
        throw;
    }
    SetChainHead(record.pNext);
    return hr;
}
