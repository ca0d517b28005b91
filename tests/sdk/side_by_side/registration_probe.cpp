// Which registered filter a host of this build's architecture finds, through
// CoCreateInstance and through the filter mapper. scripts/cross-arch.sh runs
// the x86 and the x64 probe in one 64-bit prefix with both registering DLLs
// registered, one of them, or none.
//
//   registration_probe EXPECTED_DLL   both ways find the filter, in that file
//   registration_probe -              neither finds it (REGDB_E_CLASSNOTREG)
//
// Prints one line; exits 0 when the finding is the expected one.
#include "platform/platform.h"

#include <KvTrksRd/KvTrksRd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const int kBits = static_cast<int>(sizeof(void*) * 8);

// The file the filter's code was loaded from: its vtable lies in the module.
std::string ModuleOf(IBaseFilter* pFilter) {
    HMODULE hModule = nullptr;
    char sz[MAX_PATH * 2] = {};
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           *reinterpret_cast<LPCSTR*>(pFilter), &hModule)) {
        GetModuleFileNameA(hModule, sz, sizeof(sz) - 1);
    }
    return sz;
}

// CoCreateInstance: the filter's module, or "" with the failing code.
std::string FromClassFactory(HRESULT* pHr) {
    IBaseFilter* pFilter = nullptr;
    *pHr = CoCreateInstance(CLSID_KvTracksReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(&pFilter));
    if (FAILED(*pHr)) {
        return "";
    }
    std::string module = ModuleOf(pFilter);
    pFilter->Release();
    return module;
}

// The filter mapper: the modules of the filters with our class id that it
// lists for an audio output pin at our merit, separated by '|'.
std::string FromMapper(HRESULT* pHr) {
    IFilterMapper2* pMapper = nullptr;
    *pHr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            reinterpret_cast<void**>(&pMapper));
    if (FAILED(*pHr)) {
        return "";
    }
    const GUID types[2] = {MEDIATYPE_Audio, GUID_NULL};
    IEnumMoniker* pEnum = nullptr;
    *pHr = pMapper->EnumMatchingFilters(&pEnum, 0, FALSE, MERIT_DO_NOT_USE, FALSE, 0, nullptr,
                                        nullptr, nullptr, FALSE, TRUE, 1, types, nullptr, nullptr);
    pMapper->Release();
    if (FAILED(*pHr) || pEnum == nullptr) {
        return "";
    }
    std::string found;
    IMoniker* pMoniker = nullptr;
    while (pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
        IPropertyBag* pBag = nullptr;
        VARIANT clsid;
        VariantInit(&clsid);
        CLSID id = CLSID_NULL;
        if (SUCCEEDED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                              reinterpret_cast<void**>(&pBag)))) {
            if (SUCCEEDED(pBag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR) {
                CLSIDFromString(clsid.bstrVal, &id);
            }
            VariantClear(&clsid);
            pBag->Release();
        }
        IBaseFilter* pFilter = nullptr;
        if (IsEqualCLSID(id, CLSID_KvTracksReader) &&
            SUCCEEDED(pMoniker->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                             reinterpret_cast<void**>(&pFilter)))) {
            found += (found.empty() ? "" : "|") + ModuleOf(pFilter);
            pFilter->Release();
        }
        pMoniker->Release();
    }
    pEnum->Release();
    return found;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: registration_probe EXPECTED_DLL|-\n");
        return 2;
    }
    const bool bAbsent = std::strcmp(argv[1], "-") == 0;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::printf("%d-bit probe: COM does not start\n", kBits);
        return 1;
    }
    HRESULT hrCreate = S_OK;
    HRESULT hrMapper = S_OK;
    const std::string created = FromClassFactory(&hrCreate);
    const std::string mapped = FromMapper(&hrMapper);
    CoUninitialize();

    bool bOk = false;
    if (bAbsent) {
        bOk = hrCreate == REGDB_E_CLASSNOTREG && SUCCEEDED(hrMapper) && mapped.empty();
    } else {
        bOk = _stricmp(created.c_str(), argv[1]) == 0 && _stricmp(mapped.c_str(), argv[1]) == 0;
    }
    std::printf("%d-bit probe: CoCreateInstance 0x%08lX '%s', mapper 0x%08lX '%s'; expected %s: "
                "%s\n",
                kBits, static_cast<unsigned long>(hrCreate), created.c_str(),
                static_cast<unsigned long>(hrMapper), mapped.c_str(),
                bAbsent ? "not registered" : argv[1], bOk ? "ok" : "WRONG");
    return bOk ? 0 : 1;
}
