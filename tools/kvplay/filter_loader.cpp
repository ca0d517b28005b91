/*
 * Gets the filter from the DLL's own class factory, without the registry, or from CoCreateInstance
 * when LoadLibraryW found no DLL. The static handle fixes that choice at the first call.
 */
#include "filter_loader.h"

#include <KvTrksRd/KvTrksRd.h>

namespace KvPlay {
namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);

std::wstring BesideExecutable(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    size_t slash = dir.find_last_of(L"\\/");
    dir = slash == std::wstring::npos ? std::wstring() : dir.substr(0, slash + 1);
    return dir + name;
}

} // namespace

HRESULT CreateReaderFilter(IBaseFilter** ppFilter, std::string* pWhere) {
    *ppFilter = nullptr;
    // Loaded once for the process; never freed (see the header).
    static const HMODULE s_hDll = LoadLibraryW(BesideExecutable(L"KvTrksRd.dll").c_str());
    if (s_hDll != nullptr) {
        *pWhere = "KvTrksRd.dll beside kvplay";
        // Through void*: FARPROC and the export's real type are different
        // function types.
        auto getClassObject = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(s_hDll, "DllGetClassObject")));
        // Once the DLL is loaded, its failures are returned as they are; the registered class is
        // not tried instead.
        if (getClassObject == nullptr) {
            return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        }
        IClassFactory* factory = nullptr;
        HRESULT hr = getClassObject(CLSID_KvTracksReader, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) {
            return hr;
        }
        hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
        // Needed whether or not CreateInstance succeeded; a filter it made has its own reference.
        factory->Release();
        return hr;
    }
    *pWhere = "CLSID_KvTracksReader (no KvTrksRd.dll beside kvplay)";
    return CoCreateInstance(CLSID_KvTracksReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(ppFilter));
}

} // namespace KvPlay
