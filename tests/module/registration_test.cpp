// Registration as an installer and a host meet it under Wine: Wine's
// regsvr32 on KvTrksRdReg.dll, then COM activation, the system device
// enumerator and the filter mapper; unregistering takes all of it away. The
// cases share the prefix's registry, so CTest runs them one at a time.
#include "platform/com_apartment.h"
#include "support/com_held.h"
#include "platform/platform.h"

#include <KvTrksRd/KvTrksRd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t kModuleName[] = L"KvTrksRdReg.dll";
const wchar_t kClassKey[] = L"CLSID\\{AABE43A8-86B8-4927-AC01-919EA2B5BA43}";
const wchar_t kServerKey[] = L"CLSID\\{AABE43A8-86B8-4927-AC01-919EA2B5BA43}\\InprocServer32";
const wchar_t kFriendlyName[] = L"Korvane Tracks Reader";

std::wstring ModulePath() {
    wchar_t wsz[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, wsz, MAX_PATH * 4);
    std::wstring path(wsz);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + kModuleName;
}

// Runs Wine's regsvr32 silently on the module and returns its exit code;
// 0xFFFFFFFF when it could not be started or did not end within a minute.
DWORD RunRegsvr32(bool bUnregister) {
    std::wstring command = L"regsvr32.exe /s ";
    if (bUnregister) {
        command += L"/u ";
    }
    command += L"\"" + ModulePath() + L"\"";
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return 0xFFFFFFFF;
    }
    DWORD dwExit = 0xFFFFFFFF;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &dwExit);
    } else {
        TerminateProcess(pi.hProcess, 0xFFFFFFFF);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return dwExit;
}

// A string value of HKEY_CLASSES_ROOT\pwszKey, or nothing when the key or
// the value is missing.
bool ReadClassesString(const wchar_t* pwszKey, const wchar_t* pwszValue, std::wstring* pValue) {
    wchar_t wsz[1024] = {};
    DWORD cb = sizeof(wsz) - sizeof(wchar_t);
    if (RegGetValueW(HKEY_CLASSES_ROOT, pwszKey, pwszValue, RRF_RT_REG_SZ, nullptr, wsz, &cb) !=
        ERROR_SUCCESS) {
        return false;
    }
    *pValue = wsz;
    return true;
}

bool ClassKeyExists() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, kClassKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(hKey);
    return true;
}

// The friendly names of the monikers in the DirectShow filters category
// whose CLSID property is the filter's class id.
std::vector<std::wstring> ListedInFiltersCategory() {
    std::vector<std::wstring> names;
    CComRef<ICreateDevEnum> pDevEnum;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, pDevEnum.AsVoid()))) {
        ADD_FAILURE() << "no system device enumerator";
        return names;
    }
    CComRef<IEnumMoniker> pEnum;
    if (pDevEnum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &pEnum, 0) == S_OK) {
        CComRef<IMoniker> pMoniker;
        while (pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
            CComRef<IPropertyBag> pBag;
            if (SUCCEEDED(
                    pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, pBag.AsVoid()))) {
                VARIANT clsid, name;
                VariantInit(&clsid);
                VariantInit(&name);
                CLSID found = CLSID_NULL;
                if (SUCCEEDED(pBag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
                    SUCCEEDED(CLSIDFromString(clsid.bstrVal, &found)) &&
                    IsEqualCLSID(found, CLSID_KvTracksReader) &&
                    SUCCEEDED(pBag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
                    names.push_back(name.bstrVal);
                }
                VariantClear(&clsid);
                VariantClear(&name);
            }
        }
    }
    return names;
}

// How many filters with our class id the mapper finds for the query.
struct MapperQuery {
    const char* what;
    DWORD dwMerit;      // lowest merit asked for
    BOOL bInputNeeded;  // a filter with an input pin
    BOOL bOutputNeeded; // a filter with an output pin
    GUID majorOut;      // the output pin's major type (GUID_NULL: any)
    int expected;       // 1: found, 0: not
};

int CountMatches(IFilterMapper2* pMapper, const MapperQuery& q) {
    const GUID types[2] = {q.majorOut, GUID_NULL};
    CComRef<IEnumMoniker> pEnum;
    HRESULT hr = pMapper->EnumMatchingFilters(&pEnum, 0, FALSE, q.dwMerit, q.bInputNeeded, 0,
                                              nullptr, nullptr, nullptr, FALSE, q.bOutputNeeded,
                                              q.bOutputNeeded ? 1 : 0,
                                              q.bOutputNeeded ? types : nullptr, nullptr, nullptr);
    if (FAILED(hr) || pEnum == nullptr) {
        ADD_FAILURE() << "EnumMatchingFilters: 0x" << std::hex << hr;
        return -1;
    }
    int count = 0;
    CComRef<IMoniker> pMoniker;
    while (pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
        CComRef<IPropertyBag> pBag;
        if (SUCCEEDED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, pBag.AsVoid()))) {
            VARIANT clsid;
            VariantInit(&clsid);
            CLSID found = CLSID_NULL;
            if (SUCCEEDED(pBag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
                SUCCEEDED(CLSIDFromString(clsid.bstrVal, &found)) &&
                IsEqualCLSID(found, CLSID_KvTracksReader)) {
                ++count;
            }
            VariantClear(&clsid);
        }
    }
    return count;
}

HRESULT CreateRegisteredFilter(IBaseFilter** ppFilter) {
    return CoCreateInstance(CLSID_KvTracksReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(ppFilter));
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(m_com.Result()));
        m_hModule = LoadLibraryW(ModulePath().c_str());
        ASSERT_NE(m_hModule, nullptr) << "KvTrksRdReg.dll not beside the test";
        m_pfnRegister = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllRegisterServer")));
        m_pfnUnregister = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
            reinterpret_cast<void*>(GetProcAddress(m_hModule, "DllUnregisterServer")));
        ASSERT_NE(m_pfnRegister, nullptr);
        ASSERT_NE(m_pfnUnregister, nullptr);
        // Start from a prefix that does not know the filter.
        ASSERT_EQ(m_pfnUnregister(), S_OK);
    }
    void TearDown() override {
        if (m_pfnUnregister != nullptr) {
            EXPECT_EQ(m_pfnUnregister(), S_OK) << "the prefix keeps a registration";
        }
        if (m_hModule != nullptr) {
            FreeLibrary(m_hModule);
        }
    }

    // The module is freed in TearDown, before the apartment goes with the
    // fixture.
    CComApartmentScope m_com{COINIT_APARTMENTTHREADED};
    HMODULE m_hModule = nullptr;
    HRESULT(STDAPICALLTYPE* m_pfnRegister)() = nullptr;
    HRESULT(STDAPICALLTYPE* m_pfnUnregister)() = nullptr;
};

TEST_F(Registration, Regsvr32RegistersAndUnregistersTheFilterCompletely) {
    CComRef<IBaseFilter> pFilter;
    EXPECT_EQ(CreateRegisteredFilter(&pFilter), REGDB_E_CLASSNOTREG) << "registered beforehand";

    ASSERT_EQ(RunRegsvr32(false), 0u);

    // The in-process server entry: this module's own path, both apartments.
    std::wstring value;
    ASSERT_TRUE(ReadClassesString(kClassKey, nullptr, &value));
    EXPECT_EQ(value, kFriendlyName);
    ASSERT_TRUE(ReadClassesString(kServerKey, nullptr, &value));
    EXPECT_EQ(lstrcmpiW(value.c_str(), ModulePath().c_str()), 0)
        << "InprocServer32 names another file";
    ASSERT_TRUE(ReadClassesString(kServerKey, L"ThreadingModel", &value));
    EXPECT_EQ(value, L"Both");

    // COM activation now finds the filter, and it says it is a source.
    ASSERT_EQ(CreateRegisteredFilter(&pFilter), S_OK);
    CComRef<IAMFilterMiscFlags> pFlags;
    ASSERT_EQ(pFilter.As(IID_IAMFilterMiscFlags, &pFlags), S_OK);
    EXPECT_EQ(pFlags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE));
    pFlags.Reset();
    EXPECT_EQ(ReleaseHeld(pFilter), 0u);

    // Graph tools list it under its friendly name in the filters category.
    std::vector<std::wstring> names = ListedInFiltersCategory();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], kFriendlyName);

    // The mapper holds its merit (exactly MERIT_DO_NOT_USE) and its one
    // audio output pin.
    CComRef<IFilterMapper2> pMapper;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IFilterMapper2, pMapper.AsVoid()),
              S_OK);
    const MapperQuery queries[] = {
        {"any filter at its merit", MERIT_DO_NOT_USE, FALSE, FALSE, GUID_NULL, 1},
        {"merit above its own", MERIT_DO_NOT_USE + 1, FALSE, FALSE, GUID_NULL, 0},
        {"an audio output pin", MERIT_DO_NOT_USE, FALSE, TRUE, MEDIATYPE_Audio, 1},
        {"any output pin", MERIT_DO_NOT_USE, FALSE, TRUE, GUID_NULL, 1},
        {"a video output pin", MERIT_DO_NOT_USE, FALSE, TRUE, MEDIATYPE_Video, 0},
        {"an input pin", MERIT_DO_NOT_USE, TRUE, FALSE, GUID_NULL, 0},
    };
    for (const MapperQuery& q : queries) {
        SCOPED_TRACE(q.what);
        EXPECT_EQ(CountMatches(pMapper.Get(), q), q.expected);
    }

    ASSERT_EQ(RunRegsvr32(true), 0u);

    EXPECT_FALSE(ClassKeyExists()) << "the class key outlives unregistration";
    EXPECT_TRUE(ListedInFiltersCategory().empty());
    EXPECT_EQ(CountMatches(pMapper.Get(), queries[0]), 0);
    pMapper.Reset();
    IBaseFilter* pNone = reinterpret_cast<IBaseFilter*>(1); // junk the failure must clear
    EXPECT_EQ(CreateRegisteredFilter(&pNone), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(pNone, nullptr);
}

TEST_F(Registration, RepeatedCallsAreHarmless) {
    // Registering over a registration, and unregistering what is not
    // registered, both succeed and leave one clean state.
    EXPECT_EQ(m_pfnRegister(), S_OK);
    EXPECT_EQ(m_pfnRegister(), S_OK);
    EXPECT_EQ(ListedInFiltersCategory().size(), 1u);
    EXPECT_EQ(m_pfnUnregister(), S_OK);
    EXPECT_EQ(m_pfnUnregister(), S_OK);
    EXPECT_FALSE(ClassKeyExists());
    EXPECT_TRUE(ListedInFiltersCategory().empty());
}

// HKEY_CLASSES_ROOT redirected, for this process only, to a scratch key
// under HKEY_CURRENT_USER created with the given options and opened with the
// given rights; removed again at the end.
class CRedirectedClassesRoot {
public:
    CRedirectedClassesRoot(REGSAM samOpen, DWORD dwOptions) {
        RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
        HKEY hCreated = nullptr;
        m_lResult = RegCreateKeyExW(HKEY_CURRENT_USER, kScratch, 0, nullptr, dwOptions,
                                    KEY_ALL_ACCESS, nullptr, &hCreated, nullptr);
        if (m_lResult != ERROR_SUCCESS) {
            return;
        }
        RegCloseKey(hCreated);
        m_lResult = RegOpenKeyExW(HKEY_CURRENT_USER, kScratch, 0, samOpen, &m_hRoot);
        if (m_lResult == ERROR_SUCCESS) {
            m_lResult = RegOverridePredefKey(HKEY_CLASSES_ROOT, m_hRoot);
        }
    }
    ~CRedirectedClassesRoot() {
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
        if (m_hRoot != nullptr) {
            RegCloseKey(m_hRoot);
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    }
    CRedirectedClassesRoot(const CRedirectedClassesRoot&) = delete;
    CRedirectedClassesRoot& operator=(const CRedirectedClassesRoot&) = delete;

    LONG Result() const { return m_lResult; }
    // Whether anything was written below the scratch root.
    bool Empty() const {
        DWORD cSubKeys = 0;
        DWORD cValues = 0;
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kScratch, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
            return true;
        }
        RegQueryInfoKeyW(hKey, nullptr, nullptr, nullptr, &cSubKeys, nullptr, nullptr, &cValues,
                         nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(hKey);
        return cSubKeys == 0 && cValues == 0;
    }

private:
    static constexpr const wchar_t* kScratch = L"Software\\KvTrksRdTests\\ClassesRoot";
    HKEY m_hRoot = nullptr;
    LONG m_lResult = ERROR_SUCCESS;
};

TEST_F(Registration, RegistryRefusalComesBackAsItsHresultAndLeavesNothing) {
    // Wine grants key creation through a read-only handle, so the refusal an
    // unelevated user meets on Windows (E_ACCESSDENIED, the same path through
    // HRESULT_FROM_WIN32) is stood in for by one Wine does enforce: a
    // volatile root cannot hold the lasting keys of a registration.
    CRedirectedClassesRoot root(KEY_ALL_ACCESS, REG_OPTION_VOLATILE);
    ASSERT_EQ(root.Result(), ERROR_SUCCESS);
    EXPECT_EQ(m_pfnRegister(), HRESULT_FROM_WIN32(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_TRUE(root.Empty()) << "a refused registration left keys behind";
}

} // namespace
