// CEnumPins: counts and pcFetched rules of Next, Skip, Reset, Clone, the
// references it holds, and going out of sync when the pins change.
#include "support/com_held.h"
#include "support/graph/test_com.h"

#include <gtest/gtest.h>

namespace {

// Enumerates a filter with three pins, a, b and c, and compares the pointers with the filter's own
// pins. Each pin handed out carries a reference that counts on the filter, so the tests release
// what they fetch before looking at the filter's count. AddPin makes a running enumeration stale,
// and Reset brings it back in step. TearDown expects enumerator and filter to reach zero, in that
// order; a test that releases them itself must set the member to null.
class EnumPins : public ::testing::Test {
protected:
    void SetUp() override {
        m_cBefore = CBaseObject::ObjectsActive();
        m_pFilter = new CCoreFilter;
        m_pFilter->AddRef();
        m_pFilter->AddPin(L"a", PINDIR_OUTPUT);
        m_pFilter->AddPin(L"b", PINDIR_OUTPUT);
        m_pFilter->AddPin(L"c", PINDIR_INPUT);
        ASSERT_EQ(m_pFilter->EnumPins(&m_pEnum), S_OK);
    }
    void TearDown() override {
        if (m_pEnum != nullptr) {
            EXPECT_EQ(m_pEnum->Release(), 0u);
        }
        if (m_pFilter != nullptr) {
            EXPECT_EQ(m_pFilter->Release(), 0u);
        }
        EXPECT_EQ(CBaseObject::ObjectsActive(), m_cBefore);
    }
    // Fetches what is left, one at a time, and releases it.
    std::vector<IPin*> Drain(IEnumPins* pEnum) {
        std::vector<IPin*> pins;
        IPin* pPin = nullptr;
        while (pEnum->Next(1, &pPin, nullptr) == S_OK) {
            pins.push_back(pPin);
            // The pointer stays good for comparison after this release, because the filter keeps
            // its pins for as long as it lives.
            pPin->Release();
        }
        return pins;
    }
    IPin* Pin(int n) { return m_pFilter->Pin(n); }

    LONG m_cBefore = 0;
    CCoreFilter* m_pFilter = nullptr;
    IEnumPins* m_pEnum = nullptr;
};

TEST_F(EnumPins, NextCountsAndFetchedPointer) {
    struct Step {
        ULONG cAsked;
        bool bFetchedPointer;
        HRESULT hr;
        ULONG cFetched;
    };
    // Three pins: each step continues where the last one ended.
    const Step steps[] = {
        {0, true, S_OK, 0},     {2, false, E_INVALIDARG, 0}, {1, false, S_OK, 1},
        {1, true, S_OK, 1},     {5, true, S_FALSE, 1},       {1, true, S_FALSE, 0},
        {1, false, S_FALSE, 0},
    };
    // Tracks the expected position: asking for 0 and the invalid call leave it at 0, two single
    // fetches bring it to 2, and asking for 5 yields just the last pin with S_FALSE. The remaining
    // steps find nothing.
    int iNext = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "asked " << s.cAsked << " at pin " << iNext);
        IPin* pins[5] = {};
        // A value no step expects, so a count of 0 must really have been written.
        ULONG cFetched = 99;
        EXPECT_EQ(m_pEnum->Next(s.cAsked, pins, s.bFetchedPointer ? &cFetched : nullptr), s.hr);
        if (s.bFetchedPointer) {
            EXPECT_EQ(cFetched, s.cFetched);
        }
        for (ULONG i = 0; i < s.cFetched; i++) {
            EXPECT_EQ(pins[i], Pin(iNext++));
            pins[i]->Release();
        }
    }
    EXPECT_EQ(m_pEnum->Next(1, nullptr, nullptr), E_POINTER);
}

TEST_F(EnumPins, HandedOutPinsCountOnTheFilter) {
    // Taken while the enumerator is alive, as that holds a reference on the filter too.
    const LONG cRef = m_pFilter->RefCount();
    IPin* pins[3] = {};
    ULONG cFetched = 0;
    ASSERT_EQ(m_pEnum->Next(3, pins, &cFetched), S_OK);
    EXPECT_EQ(m_pFilter->RefCount(), cRef + 3);
    for (IPin* p : pins) {
        p->Release();
    }
    EXPECT_EQ(m_pFilter->RefCount(), cRef);
}

TEST_F(EnumPins, SkipResetAndClone) {
    // Moves to position 2. The next skip would need position 4 of 3 and is refused as a whole, so
    // pin c is still left for both enumerators below.
    EXPECT_EQ(m_pEnum->Skip(2), S_OK);
    // Past the end: S_FALSE, and the position stays.
    EXPECT_EQ(m_pEnum->Skip(2), S_FALSE);

    IEnumPins* pClone = nullptr;
    ASSERT_EQ(m_pEnum->Clone(&pClone), S_OK);
    EXPECT_EQ(Drain(pClone), std::vector<IPin*>({Pin(2)}));
    EXPECT_EQ(Drain(m_pEnum), std::vector<IPin*>({Pin(2)}));

    // Rewinds the clone alone; it can start over although its parent is at the end.
    EXPECT_EQ(pClone->Reset(), S_OK);
    EXPECT_EQ(Drain(pClone), std::vector<IPin*>({Pin(0), Pin(1), Pin(2)}));
    EXPECT_EQ(pClone->Release(), 0u);
    EXPECT_EQ(m_pEnum->Clone(nullptr), E_POINTER);
}

TEST_F(EnumPins, OutOfSyncAfterPinsChangeUntilReset) {
    IPin* pPin = nullptr;
    ASSERT_EQ(m_pEnum->Next(1, &pPin, nullptr), S_OK);
    pPin->Release();
    m_pFilter->AddPin(L"d", PINDIR_OUTPUT);

    EXPECT_EQ(m_pEnum->Next(1, &pPin, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(m_pEnum->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
    IEnumPins* pClone = reinterpret_cast<IEnumPins*>(0x1234);
    EXPECT_EQ(m_pEnum->Clone(&pClone), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(pClone, nullptr);

    EXPECT_EQ(m_pEnum->Reset(), S_OK);
    // Reset goes back to the start and takes in the new pin: three from SetUp and one added.
    EXPECT_EQ(Drain(m_pEnum).size(), 4u);
}

TEST_F(EnumPins, EnumeratorKeepsItsFilterAlive) {
    IEnumPins* pOther = nullptr;
    ASSERT_EQ(m_pFilter->EnumPins(&pOther), S_OK);
    // Ours and the two enumerators'.
    EXPECT_EQ(m_pFilter->RefCount(), 3);
    m_pEnum->Release();
    // TearDown skips null members, so this prevents a second release.
    m_pEnum = nullptr;
    // The one reference left is that of pOther.
    EXPECT_EQ(m_pFilter->Release(), 1u);
    m_pFilter = nullptr;
    // The filter lives on through the last enumerator, and goes with it.
    EXPECT_EQ(Drain(pOther).size(), 3u);
    // Five objects remain: the filter, its three pins and pOther. Draining released the pins'
    // references but destroyed nothing.
    EXPECT_EQ(CBaseObject::ObjectsActive(), m_cBefore + 5);
    EXPECT_EQ(pOther->Release(), 0u);
}

TEST_F(EnumPins, OnlyIEnumPinsAndIUnknown) {
    void* pv = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(m_pEnum->QueryInterface(IID_IEnumMediaTypes, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    CComRef<IUnknown> pUnk;
    ASSERT_EQ(m_pEnum->QueryInterface(IID_IUnknown, pUnk.AsVoid()), S_OK);
    CComRef<IEnumPins> pBack;
    ASSERT_EQ(pUnk.As(IID_IEnumPins, &pBack), S_OK);
    // Going through IUnknown and back must lead to the same enumerator, as COM identity requires.
    EXPECT_EQ(pBack, m_pEnum);
}

} // namespace
