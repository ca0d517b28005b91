// The module's two exports as a test reaches them: through the real DLL in
// the win32 build (LoadLibrary beside the test executable, GetProcAddress),
// linked in natively.
#pragma once

#include "platform/platform.h"

struct KvModule {
    HRESULT(STDAPICALLTYPE* pfnDllGetClassObject)(REFCLSID, REFIID, void**);
    HRESULT(STDAPICALLTYPE* pfnDllCanUnloadNow)();
};

// Loads the module once per process; null members when it cannot be found.
const KvModule& KvLoadModule();

// Windows builds: which of the two DLLs KvLoadModule and KvCreateFilter use
// from now on (KvTrksRd.dll unless told). Natively the module is linked in.
void KvUseModuleFile(const wchar_t* pszName);

// Creates a filter through the module's class factory; the caller releases
// it.
HRESULT KvCreateFilter(REFIID riid, void** ppv);
