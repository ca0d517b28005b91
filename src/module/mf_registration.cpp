// The registering media source module's own entry points. DllRegisterServer
// writes the class's in-process server entry (HKEY_CLASSES_ROOT\CLSID\{class
// id} with the friendly name, its InprocServer32 with this module's path
// and ThreadingModel "Both"); DllUnregisterServer removes it. A media source
// has nothing for the filter mapper. Only KvTrksMfReg.dll links this file.
//
// Results are real HRESULTs (HRESULT_FROM_WIN32 of the registry's code);
// a failed registration removes what it wrote. Unregistering something that
// is not registered succeeds.
//
// Threads: the caller's (regsvr32, an installer).
#include "platform/platform.h"

#include <KvTrksRd/KvTrksMf.h>

#include <vector>

namespace {

// "CLSID\{...}": 6 characters, a 38 character class id and the terminator.
std::vector<WCHAR> ClassKeyName() {
    std::vector<WCHAR> name(6 + 38 + 1, L'\0');
    const WCHAR prefix[] = L"CLSID\\";
    for (int i = 0; i < 6; ++i) {
        name[i] = prefix[i];
    }
    StringFromGUID2(CLSID_KvTracksMediaSource, name.data() + 6, 38 + 1);
    return name;
}

// This module's full path, however long (up to the system's longest).
HRESULT ModulePath(std::vector<WCHAR>& path) {
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModulePath), &hModule)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    for (DWORD cch = MAX_PATH; cch <= 32768; cch *= 2) {
        path.assign(cch, L'\0');
        const DWORD cchCopied = GetModuleFileNameW(hModule, path.data(), cch);
        if (cchCopied == 0) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        if (cchCopied < cch) {
            return S_OK;
        }
    }
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}

LONG SetString(HKEY hKey, const WCHAR* pwszName, const WCHAR* pwszValue) {
    return RegSetValueExW(hKey, pwszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pwszValue),
                          static_cast<DWORD>((lstrlenW(pwszValue) + 1) * sizeof(WCHAR)));
}

LONG WriteEntry(const WCHAR* pwszClassKey, const WCHAR* pwszPath) {
    HKEY hClass = nullptr;
    LONG lResult =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, pwszClassKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, &hClass, nullptr);
    if (lResult != ERROR_SUCCESS) {
        return lResult;
    }
    lResult = SetString(hClass, nullptr, L"Korvane Tracks Media Source");
    HKEY hServer = nullptr;
    if (lResult == ERROR_SUCCESS) {
        lResult = RegCreateKeyExW(hClass, L"InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE, nullptr, &hServer, nullptr);
    }
    if (lResult == ERROR_SUCCESS) {
        lResult = SetString(hServer, nullptr, pwszPath);
        if (lResult == ERROR_SUCCESS) {
            lResult = SetString(hServer, L"ThreadingModel", L"Both");
        }
        RegCloseKey(hServer);
    }
    RegCloseKey(hClass);
    return lResult;
}

HRESULT DeleteEntry(const WCHAR* pwszClassKey) {
    const LONG lResult = RegDeleteTreeW(HKEY_CLASSES_ROOT, pwszClassKey);
    if (lResult == ERROR_SUCCESS || lResult == ERROR_FILE_NOT_FOUND ||
        lResult == ERROR_PATH_NOT_FOUND) {
        return S_OK;
    }
    return HRESULT_FROM_WIN32(lResult);
}

} // namespace

STDAPI DllRegisterServer() {
    std::vector<WCHAR> path;
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) {
        return hr;
    }
    const std::vector<WCHAR> key = ClassKeyName();
    const LONG lResult = WriteEntry(key.data(), path.data());
    if (lResult != ERROR_SUCCESS) {
        DeleteEntry(key.data()); // nothing half registered
        return HRESULT_FROM_WIN32(lResult);
    }
    return S_OK;
}

STDAPI DllUnregisterServer() {
    return DeleteEntry(ClassKeyName().data());
}
