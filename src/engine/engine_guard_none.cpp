// The native build: no structured exceptions, the call goes straight through.
#include "engine/engine_guard.h"

extern "C" HRESULT KvGuardedEngineCall(KvEngineCallFn pfnCall, void* pContext, DWORD*) {
    return pfnCall(pContext);
}
