// The version resource of both modules, as Explorer's properties page and
// an installer read it.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::wstring BesideTheTest(const wchar_t* pwszName) {
    wchar_t wsz[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, wsz, MAX_PATH * 4);
    std::wstring path(wsz);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + pwszName;
}

std::wstring StringValue(const std::vector<BYTE>& block, const wchar_t* pwszName) {
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + pwszName;
    void* pv = nullptr;
    UINT cch = 0;
    if (!VerQueryValueW(block.data(), query.c_str(), &pv, &cch) || pv == nullptr) {
        return L"<missing>";
    }
    return static_cast<const wchar_t*>(pv);
}

TEST(VersionResource, BothModulesNameTheProductAndTheProjectVersion) {
    struct Case {
        const wchar_t* file;
    } cases[] = {{L"KvTrksRd.dll"}, {L"KvTrksRdReg.dll"}};
    for (const Case& c : cases) {
        const std::wstring path = BesideTheTest(c.file);
        SCOPED_TRACE(testing::Message() << "module " << std::string(path.begin(), path.end()));
        DWORD dwHandle = 0;
        const DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
        ASSERT_GT(cb, 0u) << "no version resource";
        std::vector<BYTE> block(cb);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, cb, block.data()));

        VS_FIXEDFILEINFO* pFixed = nullptr;
        UINT cbFixed = 0;
        ASSERT_TRUE(
            VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&pFixed), &cbFixed));
        ASSERT_EQ(cbFixed, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(pFixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(pFixed->dwFileVersionMS, static_cast<DWORD>(KV_EXPECTED_VERSION_MS));
        EXPECT_EQ(pFixed->dwFileVersionLS, static_cast<DWORD>(KV_EXPECTED_VERSION_LS));
        EXPECT_EQ(pFixed->dwProductVersionMS, pFixed->dwFileVersionMS);
        EXPECT_EQ(pFixed->dwFileType, static_cast<DWORD>(VFT_DLL));

        EXPECT_EQ(StringValue(block, L"ProductName"), L"Korvane Tracks Reader");
        EXPECT_EQ(StringValue(block, L"FileVersion"), KV_EXPECTED_VERSION_TEXT);
        EXPECT_EQ(StringValue(block, L"OriginalFilename"), c.file);
    }
}

} // namespace
