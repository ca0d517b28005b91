#include "support/module_loader_common.h"

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex g_lock;
std::wstring g_name = L"KvTrksRd.dll"; // under g_lock

} // namespace

void KvUseModuleFile(const wchar_t* pszName) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_name = pszName;
}

const KvModule& KvLoadModule() {
    std::lock_guard<std::mutex> lock(g_lock);
    // Each DLL is loaded once and stays loaded: the entries are never
    // removed, so a reference handed out stays valid.
    static std::map<std::wstring, KvModule> loaded;
    auto it = loaded.find(g_name);
    if (it != loaded.end()) {
        return it->second;
    }
    KvModule m{};
    HMODULE h = LoadLibraryW(g_name.c_str());
    if (h != nullptr) {
        m.pfnDllGetClassObject = reinterpret_cast<decltype(m.pfnDllGetClassObject)>(
            reinterpret_cast<void*>(GetProcAddress(h, "DllGetClassObject")));
        m.pfnDllCanUnloadNow = reinterpret_cast<decltype(m.pfnDllCanUnloadNow)>(
            reinterpret_cast<void*>(GetProcAddress(h, "DllCanUnloadNow")));
    }
    return loaded.emplace(g_name, m).first->second;
}

HRESULT KvCreateFilter(REFIID riid, void** ppv) {
    return KvCreateFilterWith(KvLoadModule(), riid, ppv);
}
