#include "filter_loader.h"

#include <KvTrksRd/KvTrksRd.h>

#include "output_file.h"

namespace KvPlay {
namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);

} // namespace

std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring FilterDllPath() {
    std::wstring exe = ExecutablePath();
    size_t slash = exe.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash + 1)) +
           L"KvTrksRd.dll";
}

HRESULT CreateReaderFilter(IBaseFilter** ppFilter, std::string* pWhere) {
    *ppFilter = nullptr;
    // Loaded once for the process; never freed (see the header).
    static const std::wstring s_dll = FilterDllPath();
    static const HMODULE s_hDll = LoadLibraryW(s_dll.c_str());
    if (s_hDll != nullptr) {
        *pWhere = "from " + Narrow(s_dll);
        // Through void*: FARPROC and the export's real type are different
        // function types.
        auto getClassObject = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(s_hDll, "DllGetClassObject")));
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
        factory->Release();
        return hr;
    }
    const std::string dll = Narrow(s_dll);
    *pWhere = "no KvTrksRd.dll in " + dll.substr(0, dll.size() - 12) +
              ", and by its class id (not registered for this architecture?)";
    return CoCreateInstance(CLSID_KvTracksReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(ppFilter));
}

} // namespace KvPlay
