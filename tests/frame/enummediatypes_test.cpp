// CEnumMediaTypes: copies of the pin's preferred types, counts and
// pcFetched rules, Skip, Reset, Clone, and going out of sync when the pin's
// types change.
#include "support/graph/test_com.h"

#include <gtest/gtest.h>

namespace {

// Walks an enumerator over three distinct types set on one pin and compares what comes out with
// the fixture's own list. Drain turns the rest of an enumeration into positions in m_types, so
// tests can state the expected order as plain numbers, and it frees each type it fetched. Calling
// SetOffered again makes the enumerator stale until Reset, which takes up the new list. Enumerator
// and filter must both reach a count of zero in TearDown, and with them the module's object count
// must return to its start.
class EnumMediaTypes : public ::testing::Test {
protected:
    void SetUp() override {
        m_cBefore = CBaseObject::ObjectsActive();
        m_pFilter = new CCoreFilter;
        m_pFilter->AddRef();
        m_pPin = m_pFilter->AddPin(L"out", PINDIR_OUTPUT);
        m_types = {MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, {1, 2, 3}),
                   MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, {4, 5}),
                   MakeType(MEDIATYPE_Video, MEDIASUBTYPE_NULL)};
        m_pPin->SetOffered(m_types);
        ASSERT_EQ(m_pPin->EnumMediaTypes(&m_pEnum), S_OK);
    }
    void TearDown() override {
        EXPECT_EQ(m_pEnum->Release(), 0u);
        EXPECT_EQ(m_pFilter->Release(), 0u);
        EXPECT_EQ(CBaseObject::ObjectsActive(), m_cBefore);
    }
    // The remaining types' positions in m_types, freeing each copy.
    std::vector<int> Drain(IEnumMediaTypes* pEnum) {
        std::vector<int> positions;
        AM_MEDIA_TYPE* pmt = nullptr;
        while (pEnum->Next(1, &pmt, nullptr) == S_OK) {
            // Stays at -1 for a type that is not in m_types, so a damaged copy shows up as a wrong
            // position.
            int iFound = -1;
            for (size_t i = 0; i < m_types.size(); i++) {
                if (m_types[i] == static_cast<CMediaType&>(*pmt)) {
                    iFound = static_cast<int>(i);
                }
            }
            positions.push_back(iFound);
            // Frees the struct as well as its format block, so it has to come after the
            // comparison.
            DeleteMediaType(pmt);
        }
        return positions;
    }

    LONG m_cBefore = 0;
    CCoreFilter* m_pFilter = nullptr;
    CCorePin* m_pPin = nullptr;
    std::vector<CMediaType> m_types;
    IEnumMediaTypes* m_pEnum = nullptr;
};

TEST_F(EnumMediaTypes, NextHandsOutOwnedCopies) {
    AM_MEDIA_TYPE* types[4] = {};
    ULONG cFetched = 99;
    // Without a fetched count a caller could not tell how many types it got, so null is allowed
    // just for a request of one. The refusal does not move the position: the next call still gets
    // all three.
    EXPECT_EQ(m_pEnum->Next(2, types, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_pEnum->Next(4, types, &cFetched), S_FALSE);
    ASSERT_EQ(cFetched, 3u);
    for (ULONG i = 0; i < cFetched; i++) {
        EXPECT_TRUE(static_cast<CMediaType&>(*types[i]) == m_types[i]);
        // The video type has no format block. Both pointers are null there, and the inequality
        // would fail.
        if (types[i]->cbFormat != 0) {
            EXPECT_NE(types[i]->pbFormat, m_types[i].pbFormat);
        }
        DeleteMediaType(types[i]);
    }
    EXPECT_EQ(m_pEnum->Next(1, types, &cFetched), S_FALSE);
    EXPECT_EQ(cFetched, 0u);
    EXPECT_EQ(m_pEnum->Next(1, nullptr, nullptr), E_POINTER);
}

TEST_F(EnumMediaTypes, SkipResetAndClone) {
    EXPECT_EQ(m_pEnum->Skip(1), S_OK);
    EXPECT_EQ(m_pEnum->Skip(3), S_FALSE); // stays at position 1
    IEnumMediaTypes* pClone = nullptr;
    ASSERT_EQ(m_pEnum->Clone(&pClone), S_OK);
    // The clone starts at its parent's position 1 and runs to the end without moving the parent.
    EXPECT_EQ(Drain(pClone), std::vector<int>({1, 2}));
    // From position 1 this lands exactly on the end, 3, which still counts as success.
    EXPECT_EQ(m_pEnum->Skip(2), S_OK);
    EXPECT_EQ(Drain(m_pEnum), std::vector<int>());
    EXPECT_EQ(m_pEnum->Reset(), S_OK);
    EXPECT_EQ(Drain(m_pEnum), std::vector<int>({0, 1, 2}));
    EXPECT_EQ(pClone->Release(), 0u);
}

TEST_F(EnumMediaTypes, OutOfSyncAfterTypesChangeUntilReset) {
    m_pPin->SetOffered({m_types[2]});
    AM_MEDIA_TYPE* pmt = nullptr;
    EXPECT_EQ(m_pEnum->Next(1, &pmt, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(m_pEnum->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    IEnumMediaTypes* pClone = reinterpret_cast<IEnumMediaTypes*>(0x1234);
    EXPECT_EQ(m_pEnum->Clone(&pClone), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pClone, nullptr);
    EXPECT_EQ(m_pEnum->Reset(), S_OK);
    // The one type now offered is first in the pin's list but stands at position 2 in m_types,
    // which is what Drain reports.
    EXPECT_EQ(Drain(m_pEnum), std::vector<int>({2}));
}

TEST_F(EnumMediaTypes, PinWithoutPreferredTypesEnumeratesNothing) {
    // The base pin's GetMediaType answers E_UNEXPECTED: an empty list.
    class CBarePin : public CBasePin {
    public:
        // Lock and filter come from the caller. The pin is not in the filter's pin list, so the
        // test has to delete it itself.
        CBarePin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
            : CBasePin(TEXT("bare"), pFilter, pLock, phr, L"bare", PINDIR_INPUT) {}
        HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
        STDMETHODIMP BeginFlush() override { return S_OK; }
        STDMETHODIMP EndFlush() override { return S_OK; }
    };
    // Declared before the pin that uses it and alive until after the delete below.
    CCritSec lock;
    HRESULT hr = S_OK;
    CBarePin* pBare = new CBarePin(m_pFilter, &lock, &hr);
    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(pBare->EnumMediaTypes(&pEnum), S_OK);
    AM_MEDIA_TYPE* pmt = nullptr;
    ULONG cFetched = 99;
    EXPECT_EQ(pEnum->Next(1, &pmt, &cFetched), S_FALSE);
    EXPECT_EQ(cFetched, 0u);
    EXPECT_EQ(pEnum->Skip(1), S_FALSE);
    // The enumerator works on the pin, so it goes first.
    pEnum->Release();
    delete pBare;
}

} // namespace
