// The handler of the x64 engine guard (engine_guard_x64.S): on a foreign
// exception (engine_guard.h) it records the code and unwinds to the guard's
// frame with RtlUnwindEx, which runs the handlers of the frames below in
// their unwind phase (an MSVC engine's destructors) and resumes the guard
// with E_FAIL as its result.
#include "engine/engine_guard.h"

extern "C" void KvEngineGuardResume();

extern "C" EXCEPTION_DISPOSITION KvEngineGuardHandler(EXCEPTION_RECORD* pRecord, void* pFrame,
                                                      CONTEXT*, DISPATCHER_CONTEXT* pDispatch) {
    if (IS_UNWINDING(pRecord->ExceptionFlags) ||
        !Kv::IsForeignEngineException(pRecord->ExceptionCode)) {
        return ExceptionContinueSearch;
    }
    // The guard's frame: its stack pointer after the prologue; the
    // out-pointer for the code sits at offset 32.
    DWORD* pdwException = *reinterpret_cast<DWORD**>(static_cast<BYTE*>(pFrame) + 32);
    *pdwException = pRecord->ExceptionCode;
    RtlUnwindEx(pFrame, reinterpret_cast<void*>(&KvEngineGuardResume), pRecord,
                reinterpret_cast<void*>(static_cast<ULONG_PTR>(static_cast<ULONG>(E_FAIL))),
                pDispatch->ContextRecord, pDispatch->HistoryTable);
    return ExceptionContinueSearch; // not reached: RtlUnwindEx resumes the guard
}
