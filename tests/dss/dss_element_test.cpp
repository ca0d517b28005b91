/*
 * Checks the base element's storage: a 512-byte buffer inside the object, filled with 0xFF until
 * Load copies data in. Load takes from 6 to 512 bytes, cuts longer input to 512 and refuses
 * shorter or null input without changing the buffer or its size.
 */
#include "dss/dss_element.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "dss/dss_test_data.h"

namespace {

using dss_test::Ramp;
using DssFileFormat::DssElement;

// The data pointer refers into the object itself, so copying must not compile.
static_assert(!std::is_copy_constructible_v<DssElement>);
static_assert(!std::is_copy_assignable_v<DssElement>);

TEST(DssElement, ConstructsAsFull0xFFBufferOfItsOwn) {
    DssElement e;
    EXPECT_EQ(e.m_pbData, e.m_abBuffer);
    EXPECT_EQ(e.m_cbData, 512);
    for (unsigned char b : e.m_abBuffer) {
        ASSERT_EQ(b, 0xFF);
    }
}

TEST(DssElement, LoadCopiesAtMost512BytesAndRefusesFewerThan6) {
    struct Case {
        int cbData;
        bool bLoaded;
        int cbExpected; // m_cbData afterwards
    };
    const Case cases[] = {
        {-1, false, 512}, {0, false, 512},  {5, false, 512},  {6, true, 6},     {100, true, 100},
        {511, true, 511}, {512, true, 512}, {513, true, 512}, {600, true, 512},
    };
    const std::vector<unsigned char> src = Ramp(600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cbData);
        DssElement e;
        EXPECT_EQ(e.Load(src.data(), c.cbData), c.bLoaded);
        EXPECT_EQ(e.m_cbData, c.cbExpected);
        // A refused load must copy nothing, so the boundary drops to 0 and all 512 bytes are
        // expected to be 0xFF. For 100 bytes, indexes 0 to 99 come from the ramp and the rest keep
        // the fill.
        const int cbCopied = c.bLoaded ? c.cbExpected : 0;
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(e.m_abBuffer[i], i < cbCopied ? src[i] : 0xFF) << "byte " << i;
        }
    }
}

TEST(DssElement, LoadRefusesNullData) {
    DssElement e;
    EXPECT_FALSE(e.Load(nullptr, 512));
    EXPECT_EQ(e.m_cbData, 512);
    EXPECT_EQ(e.m_abBuffer[0], 0xFF);
}

} // namespace
