// The version resource of both modules, as Explorer's properties page and
// an installer read it, and the public header's version macros beside it.
#include "platform/platform.h"

#include <KvTrksRd/KvTrksRd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the Win32 version resources of two DLLs that lie in the directory of the test executable.
// Each test builds a module's path, has ReadVersion load the whole version block and locate the
// fixed numeric part in it, then looks up single strings in the same block with StringValue. The
// numbers and texts are compared with the build's KV_EXPECTED_VERSION macros, with literals, and
// with the public header's macros. The block has to stay alive while the fixed part is in use,
// since that is a pointer into it.
std::wstring BesideTheTest(const wchar_t* pwszName) {
    wchar_t wsz[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, wsz, MAX_PATH * 4);
    std::wstring path(wsz);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + pwszName;
}

std::wstring StringValue(const std::vector<BYTE>& block, const wchar_t* pwszName) {
    // 0409 is US English and 04B0 is code page 1200, Unicode; strings stored under another
    // language or code page count as missing.
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + pwszName;
    void* pv = nullptr;
    UINT cch = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &pv, &cch) || pv == nullptr) {
        // A visible marker instead of a null pointer, so that a comparison fails with readable
        // text.
        return L"<missing>";
    }
    // pv points into the block; the return type copies the text up to its terminator, so the
    // result may outlive the block.
    return static_cast<const wchar_t*>(pv);
}

// The module's whole version block, and its fixed part inside it.
void ReadVersion(const std::wstring& path, std::vector<BYTE>* pBlock, VS_FIXEDFILEINFO** ppFixed) {
    DWORD dwHandle = 0;
    const DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
    // A failed ASSERT returns from this function only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE before they use the fixed part.
    ASSERT_GT(cb, 0u) << "no version resource";
    pBlock->assign(cb, 0);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, cb, pBlock->data()));
    UINT cbFixed = 0;
    ASSERT_TRUE(VerQueryValueW(pBlock->data(), L"\\", reinterpret_cast<void**>(ppFixed), &cbFixed));
    ASSERT_EQ(cbFixed, sizeof(VS_FIXEDFILEINFO));
}

TEST(VersionResource, BothModulesNameTheProductAndTheProjectVersion) {
    struct Case {
        const wchar_t* file;
    } cases[] = {{L"KvTrksRd.dll"}, {L"KvTrksRdReg.dll"}};
    for (const Case& c : cases) {
        const std::wstring path = BesideTheTest(c.file);
        // Narrowing character by character serves the trace message only; the file is opened by
        // the wide path.
        SCOPED_TRACE(testing::Message() << "module " << std::string(path.begin(), path.end()));
        std::vector<BYTE> block;
        VS_FIXEDFILEINFO* pFixed = nullptr;
        ASSERT_NO_FATAL_FAILURE(ReadVersion(path, &block, &pFixed));
        // The signature that marks a VS_FIXEDFILEINFO.
        EXPECT_EQ(pFixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(pFixed->dwFileVersionMS, static_cast<DWORD>(KV_EXPECTED_VERSION_MS));
        EXPECT_EQ(pFixed->dwFileVersionLS, static_cast<DWORD>(KV_EXPECTED_VERSION_LS));
        EXPECT_EQ(pFixed->dwProductVersionMS, pFixed->dwFileVersionMS);
        EXPECT_EQ(pFixed->dwFileType, static_cast<DWORD>(VFT_DLL));

        EXPECT_EQ(StringValue(block, L"ProductName"), L"Korvane Tracks Reader");
        EXPECT_EQ(StringValue(block, L"FileVersion"), KV_EXPECTED_VERSION_TEXT);
        // The expected name differs per module, so one resource shared unchanged by both would
        // fail here.
        EXPECT_EQ(StringValue(block, L"OriginalFilename"), c.file);
    }
}

// What a redistributor and a support engineer read: the maker, the licence
// and the architecture, which differ between the x86 and the x64 file (the
// test is built for the architecture of the modules beside it).
TEST(VersionResource, BothModulesNameMakerLicenceAndArchitecture) {
    const std::wstring arch = sizeof(void*) == 4 ? L"x86" : L"x64";
    const std::wstring other = sizeof(void*) == 4 ? L"x64" : L"x86";
    for (const wchar_t* file : {L"KvTrksRd.dll", L"KvTrksRdReg.dll"}) {
        const std::wstring path = BesideTheTest(file);
        SCOPED_TRACE(testing::Message() << "module " << std::string(path.begin(), path.end()));
        std::vector<BYTE> block;
        VS_FIXEDFILEINFO* pFixed = nullptr;
        ASSERT_NO_FATAL_FAILURE(ReadVersion(path, &block, &pFixed));
        EXPECT_EQ(StringValue(block, L"CompanyName"), L"Korvane");
        const std::wstring copyright = StringValue(block, L"LegalCopyright");
        EXPECT_NE(copyright.find(L"Copyright"), std::wstring::npos) << "LegalCopyright";
        EXPECT_NE(copyright.find(L"MIT License"), std::wstring::npos) << "LegalCopyright";
        const std::wstring description = StringValue(block, L"FileDescription");
        EXPECT_NE(description.find(L"(" + arch + L")"), std::wstring::npos) << "FileDescription";
        // On x64, for example, "(x64)" has to occur and "x86" must not occur anywhere.
        EXPECT_EQ(description.find(other), std::wstring::npos) << "FileDescription";
        const std::wstring comments = StringValue(block, L"Comments");
        EXPECT_NE(comments.find(arch + L" build"), std::wstring::npos) << "Comments";
    }
}

// A host compiled against the header and a module installed beside it must
// agree: the header's macros are the resource's version, and both are the
// project's.
TEST(VersionResource, PublicHeaderMacrosAreTheModulesVersion) {
    // Checked at compile time: 1.2.3 would have to be 10203.
    static_assert(KVTRKSRD_VERSION == KVTRKSRD_VERSION_MAJOR * 10000 +
                                          KVTRKSRD_VERSION_MINOR * 100 + KVTRKSRD_VERSION_PATCH,
                  "KVTRKSRD_VERSION is the combined number");
    // Major and minor fill the high and low words: 1.2.3 gives 0x00010002 here and 0x00030000
    // below, whose zero low word is the fourth field.
    const DWORD headerMs = (KVTRKSRD_VERSION_MAJOR << 16) | KVTRKSRD_VERSION_MINOR;
    const DWORD headerLs = static_cast<DWORD>(KVTRKSRD_VERSION_PATCH) << 16;
    EXPECT_EQ(headerMs, static_cast<DWORD>(KV_EXPECTED_VERSION_MS));
    EXPECT_EQ(headerLs, static_cast<DWORD>(KV_EXPECTED_VERSION_LS));
    const std::string text = KVTRKSRD_VERSION_STRING ".0";
    EXPECT_EQ(std::wstring(text.begin(), text.end()), KV_EXPECTED_VERSION_TEXT);

    for (const wchar_t* file : {L"KvTrksRd.dll", L"KvTrksRdReg.dll"}) {
        const std::wstring path = BesideTheTest(file);
        SCOPED_TRACE(testing::Message() << "module " << std::string(path.begin(), path.end()));
        std::vector<BYTE> block;
        VS_FIXEDFILEINFO* pFixed = nullptr;
        ASSERT_NO_FATAL_FAILURE(ReadVersion(path, &block, &pFixed));
        EXPECT_EQ(pFixed->dwFileVersionMS, headerMs);
        EXPECT_EQ(pFixed->dwFileVersionLS, headerLs);
        EXPECT_EQ(StringValue(block, L"ProductVersion"), std::wstring(text.begin(), text.end()));
    }
}

} // namespace
