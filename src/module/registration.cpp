// The registering module's own entry points. DllRegisterServer writes the
// class's in-process server entry (HKEY_CLASSES_ROOT\CLSID\{class id}, its
// InprocServer32 with this module's path and ThreadingModel "Both") and
// registers the filter's description with the filter mapper in the
// DirectShow filters category; DllUnregisterServer removes both. Only the
// registering DLL links this file; the plain module exports neither.
//
// Results are real HRESULTs: a registry refusal comes back as
// HRESULT_FROM_WIN32 of the registry's code (E_ACCESSDENIED without rights),
// a mapper failure as the mapper's code. Registration is all or nothing:
// when the mapper refuses, the server entry just written is removed again.
// Unregistering something that is not registered succeeds.
//
// Threads: the caller's (regsvr32, an installer). COM is initialised on it
// for the mapper calls when the caller has not done so already.
#include "module/setup_data.h"
#include "platform/com_apartment.h"
#include "platform/com_ref.h"

#include <KvTrksRd/KvTracksReader.h>

#include <new>

namespace {

// "CLSID\{AABE43A8-86B8-4927-AC01-919EA2B5BA43}": 6 characters, a 38
// character class id and the terminator.
struct ClassKeyName {
    WCHAR wsz[6 + 38 + 1];
};

ClassKeyName MakeClassKeyName() {
    ClassKeyName name = {{L'C', L'L', L'S', L'I', L'D', L'\\'}};
    StringFromGUID2(CLSID_KvTracksReader, name.wsz + 6, 38 + 1);
    return name;
}

bool IsMissingKey(LONG lResult) {
    return lResult == ERROR_FILE_NOT_FOUND || lResult == ERROR_PATH_NOT_FOUND;
}

bool IsMissingEntry(HRESULT hr) {
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ||
           hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
}

// The full path of this module, however long. The caller deletes[] it.
HRESULT GetModulePath(WCHAR** ppwszPath) {
    *ppwszPath = nullptr;
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&MakeClassKeyName), &hModule)) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // A result that fills the buffer may be truncated: grow and ask again,
    // up to the longest path the system has.
    for (DWORD cch = MAX_PATH; cch <= 32768; cch *= 2) {
        WCHAR* pwsz = new (std::nothrow) WCHAR[cch];
        if (pwsz == nullptr) {
            return E_OUTOFMEMORY;
        }
        DWORD cchCopied = GetModuleFileNameW(hModule, pwsz, cch);
        if (cchCopied == 0) {
            DWORD dwError = GetLastError();
            delete[] pwsz;
            return HRESULT_FROM_WIN32(dwError);
        }
        if (cchCopied < cch) {
            *ppwszPath = pwsz;
            return S_OK;
        }
        delete[] pwsz;
    }
    return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}

LONG SetStringValue(HKEY hKey, const WCHAR* pwszName, const WCHAR* pwszValue) {
    const DWORD cbValue = static_cast<DWORD>((lstrlenW(pwszValue) + 1) * sizeof(WCHAR));
    return RegSetValueExW(hKey, pwszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pwszValue),
                          cbValue);
}

// Creates (or opens) hParent\pwszSubKey and sets its default value; the
// caller closes *phKey.
LONG CreateKeyWithDefault(HKEY hParent, const WCHAR* pwszSubKey, const WCHAR* pwszDefault,
                          HKEY* phKey) {
    LONG lResult = RegCreateKeyExW(hParent, pwszSubKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE | KEY_CREATE_SUB_KEY, nullptr, phKey, nullptr);
    if (lResult != ERROR_SUCCESS) {
        *phKey = nullptr;
        return lResult;
    }
    lResult = SetStringValue(*phKey, nullptr, pwszDefault);
    if (lResult != ERROR_SUCCESS) {
        RegCloseKey(*phKey);
        *phKey = nullptr;
    }
    return lResult;
}

HRESULT WriteServerEntry(const ClassKeyName& keyName) {
    WCHAR* pwszPath = nullptr;
    HRESULT hr = GetModulePath(&pwszPath);
    if (FAILED(hr)) {
        return hr;
    }
    HKEY hClass = nullptr;
    LONG lResult =
        CreateKeyWithDefault(HKEY_CLASSES_ROOT, keyName.wsz, g_wszKvTracksReaderName, &hClass);
    if (lResult == ERROR_SUCCESS) {
        HKEY hServer = nullptr;
        lResult = CreateKeyWithDefault(hClass, L"InprocServer32", pwszPath, &hServer);
        if (lResult == ERROR_SUCCESS) {
            lResult = SetStringValue(hServer, L"ThreadingModel", L"Both");
            RegCloseKey(hServer);
        }
        RegCloseKey(hClass);
    }
    delete[] pwszPath;
    return lResult == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(lResult);
}

HRESULT DeleteServerEntry(const ClassKeyName& keyName) {
    LONG lResult = RegDeleteTreeW(HKEY_CLASSES_ROOT, keyName.wsz);
    if (lResult == ERROR_SUCCESS || IsMissingKey(lResult)) {
        return S_OK;
    }
    return HRESULT_FROM_WIN32(lResult);
}

HRESULT CreateMapper(IFilterMapper2** ppMapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            reinterpret_cast<void**>(ppMapper));
}

// The filter's description (module/setup_data.cpp) in the mapper's
// version 1 form: the setup pins are the mapper's REGFILTERPINS.
HRESULT RegisterWithMapper() {
    // COM for the mapper calls: initialised here unless the caller's thread
    // already is; a thread in the multithreaded apartment serves as well.
    CComApartmentScope com(COINIT_APARTMENTTHREADED);
    HRESULT hr = com.ResultForCalls();
    if (FAILED(hr)) {
        return hr;
    }
    CComRef<IFilterMapper2> pMapper;
    hr = CreateMapper(&pMapper);
    if (FAILED(hr)) {
        return hr;
    }
    REGFILTER2 rf2 = {};
    rf2.dwVersion = 1;
    rf2.dwMerit = g_sudKvTracksReader.dwMerit;
    rf2.cPins = g_sudKvTracksReader.nPins;
    rf2.rgPins = g_sudKvTracksReader.lpPin;
    return pMapper->RegisterFilter(*g_sudKvTracksReader.clsID, g_sudKvTracksReader.strName, nullptr,
                                   &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}

HRESULT UnregisterFromMapper() {
    CComApartmentScope com(COINIT_APARTMENTTHREADED); // as RegisterWithMapper
    HRESULT hr = com.ResultForCalls();
    if (FAILED(hr)) {
        return hr;
    }
    CComRef<IFilterMapper2> pMapper;
    hr = CreateMapper(&pMapper);
    if (FAILED(hr)) {
        return hr;
    }
    hr = pMapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr,
                                   *g_sudKvTracksReader.clsID);
    return IsMissingEntry(hr) ? S_OK : hr;
}

} // namespace

STDAPI DllRegisterServer() {
    const ClassKeyName keyName = MakeClassKeyName();
    HRESULT hr = WriteServerEntry(keyName);
    if (SUCCEEDED(hr)) {
        hr = RegisterWithMapper();
    }
    if (FAILED(hr)) {
        // Leave nothing half registered; the first failure is the answer.
        DeleteServerEntry(keyName);
    }
    return hr;
}

STDAPI DllUnregisterServer() {
    // Both parts are removed even when one of them fails; the first failure
    // is the answer.
    HRESULT hrMapper = UnregisterFromMapper();
    HRESULT hrEntry = DeleteServerEntry(MakeClassKeyName());
    return FAILED(hrMapper) ? hrMapper : hrEntry;
}
