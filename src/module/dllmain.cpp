// The module's entry point: thread notifications are of no use to us, so
// they are turned off at process attach. The registering module, the
// developer's build, also lets its trace be switched on from outside
// (trace/trace.h); the filter module reads no setting.
#include "platform/platform.h"

#if defined(KV_TRACE_SWITCH)
#include "trace/trace.h"
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*pReserved*/) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(hInstance);
#if defined(KV_TRACE_SWITCH)
        Kv::Trace::SetSwitchReader(&Kv::Trace::ReadSwitchFromSystem);
#endif
    }
    return TRUE;
}
