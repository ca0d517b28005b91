// Compiled by the tests only, and meant not to compile: KV_REFUSED_CALL
// hands ThrowIfFailed or EngineResult something other than an HRESULT,
// which their static_assert refuses (tests/engine/CMakeLists.txt).
#include "engine/engine_call.h"

void Refused(bool b, DWORD dw) {
    (void)b;
    (void)dw;
    KV_REFUSED_CALL;
}
