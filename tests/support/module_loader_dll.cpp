#include "support/module_loader_common.h"

const KvModule& KvLoadModule() {
    static const KvModule module = [] {
        KvModule m{};
        HMODULE h = LoadLibraryW(L"KvTrksRd.dll");
        if (h != nullptr) {
            m.pfnDllGetClassObject = reinterpret_cast<decltype(m.pfnDllGetClassObject)>(
                reinterpret_cast<void*>(GetProcAddress(h, "DllGetClassObject")));
            m.pfnDllCanUnloadNow = reinterpret_cast<decltype(m.pfnDllCanUnloadNow)>(
                reinterpret_cast<void*>(GetProcAddress(h, "DllCanUnloadNow")));
        }
        return m;
    }();
    return module;
}

HRESULT KvCreateFilter(REFIID riid, void** ppv) {
    return KvCreateFilterWith(KvLoadModule(), riid, ppv);
}
