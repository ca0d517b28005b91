/*
 * Creates COM objects straight from a DLL in the program's own folder, through the DLL's exported
 * class-object function, and asks COM by class id only when that DLL did not load. Both creators
 * take the same path: a file name beside the executable, one load kept in function statics, then
 * CreateFromModule, which also tells the caller where it looked.
 */
#include "kvplay/filter_loader.h"

#include <KvTrksRd/KvTrksMf.h>
#include <KvTrksRd/KvTrksRd.h>

#include "kvplay/output_file.h"

namespace KvPlay {
namespace {

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, LPVOID*);

} // namespace

std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A full buffer means the path was cut: a 300-character path returns 260 at first, then
        // fits after one doubling to 520.
        DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

namespace {

std::wstring BesideExecutable(const wchar_t* name) {
    std::wstring exe = ExecutablePath();
    size_t slash = exe.find_last_of(L"\\/");
    // Keeps the separator: in C:\kv\kvplay.exe it is at index 5, so the first 6 characters stay.
    return (slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash + 1)) + name;
}

// A new object of clsid from the module dll (loaded once, never freed), or
// through COM when the module is not there.
HRESULT CreateFromModule(HMODULE hDll, const std::wstring& dll, const char* name, REFCLSID clsid,
                         REFIID riid, void** ppv, std::string* pWhere) {
    // Once the module is loaded its errors are final; none of them leads on to COM.
    if (hDll != nullptr) {
        *pWhere = "from " + Narrow(dll);
        // Through void*: FARPROC and the export's real type are different
        // function types.
        auto getClassObject = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(hDll, "DllGetClassObject")));
        if (getClassObject == nullptr) {
            return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        }
        IClassFactory* factory = nullptr;
        HRESULT hr = getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) {
            return hr;
        }
        hr = factory->CreateInstance(nullptr, riid, ppv);
        // Released whether or not CreateInstance succeeded; the new object does not depend on this
        // reference.
        factory->Release();
        return hr;
    }
    // Without a separator, npos + 1 wraps to 0 and the folder is empty.
    const std::string folder = Narrow(dll.substr(0, dll.find_last_of(L"\\/") + 1));
    *pWhere = std::string("no ") + name + " in " + folder +
              ", and by its class id (not registered for this architecture?)";
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
}

} // namespace

std::wstring FilterDllPath() {
    return BesideExecutable(L"KvTrksRd.dll");
}

std::wstring MediaSourceDllPath() {
    return BesideExecutable(L"KvTrksMf.dll");
}

HRESULT CreateReaderFilter(IBaseFilter** ppFilter, std::string* pWhere) {
    *ppFilter = nullptr;
    // Loaded once for the process; never freed (see the header).
    static const std::wstring s_dll = FilterDllPath();
    // Must follow s_dll, which it reads. A failed load is kept too, so later calls go to COM
    // without a retry.
    static const HMODULE s_hDll = LoadLibraryW(s_dll.c_str());
    return CreateFromModule(s_hDll, s_dll, "KvTrksRd.dll", CLSID_KvTracksReader, IID_IBaseFilter,
                            reinterpret_cast<void**>(ppFilter), pWhere);
}

HRESULT CreateMediaSource(IMFMediaSource** ppSource, std::string* pWhere) {
    *ppSource = nullptr;
    static const std::wstring s_dll = MediaSourceDllPath();
    static const HMODULE s_hDll = LoadLibraryW(s_dll.c_str());
    // The cast hides the pointer's type from the compiler, so the interface id must match
    // ppSource.
    return CreateFromModule(s_hDll, s_dll, "KvTrksMf.dll", CLSID_KvTracksMediaSource,
                            IID_IMFMediaSource, reinterpret_cast<void**>(ppSource), pWhere);
}

} // namespace KvPlay
