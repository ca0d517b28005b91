#include "frame/widestring.h"

#include <gtest/gtest.h>

#include <array>

namespace {

struct TruncationCase {
    size_t cchDest;
    LPCWSTR pszSource;
    LPCWSTR pszExpected; // what the destination holds after the copy
};

// The destination is one guarded array: every element past cchDest must
// keep its marker, whatever the source's length.
TEST(WideString, CopyTruncatedWritesWithinTheDestinationOnly) {
    const TruncationCase cases[] =
        {
            {8, L"pin", L"pin"},
            {4, L"pin", L"pin"},
            {3, L"pin", L"pi"},
            {1, L"pin", L""},
            {8, nullptr, L""},
            {2, L"", L""},
            {0, L"a long name", nullptr}, // nothing fits, nothing is written
        };
    for (const TruncationCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "cchDest " << c.cchDest);
        std::array<WCHAR, 16> buffer;
        buffer.fill(WCHAR('#'));
        CopyWideStringTruncated(buffer.data(), c.cchDest, c.pszSource);
        size_t cchWritten = 0;
        if (c.pszExpected != nullptr) {
            EXPECT_TRUE(WideStringsEqual(buffer.data(), c.pszExpected));
            while (c.pszExpected[cchWritten] != 0) {
                cchWritten++;
            }
            cchWritten++; // the terminator
        }
        for (size_t i = cchWritten; i < buffer.size(); i++) {
            EXPECT_EQ(buffer[i], WCHAR('#')) << "element " << i;
        }
    }
}

} // namespace
