// The module's entry point: thread notifications are of no use to us, so
// they are turned off at process attach. No other start-up or shut-down work.
#include "platform/platform.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD dwReason, LPVOID /*pReserved*/) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(hInstance);
    }
    return TRUE;
}
