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

CFilterLoader::~CFilterLoader() {
    if (m_hDll != nullptr) {
        FreeLibrary(m_hDll);
    }
}

HRESULT CFilterLoader::Create(IBaseFilter** ppFilter, std::string* pWhere) {
    *ppFilter = nullptr;
    std::wstring path = BesideExecutable(L"KvTrksRd.dll");
    if (m_hDll == nullptr) {
        m_hDll = LoadLibraryW(path.c_str());
    }
    if (m_hDll != nullptr) {
        *pWhere = "KvTrksRd.dll beside kvplay";
        // Through void*: FARPROC and the export's real type are different
        // function types.
        auto getClassObject = reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(m_hDll, "DllGetClassObject")));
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
    *pWhere = "CLSID_KvTracksReader (no KvTrksRd.dll beside kvplay)";
    return CoCreateInstance(CLSID_KvTracksReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(ppFilter));
}

} // namespace KvPlay
