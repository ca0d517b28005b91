// COM identity, reference counts and aggregation of the three objects a
// host reaches (the filter, its pin, the pin's seeking part), as tables of
// interface ids, through the module as a host loads it (the real DLL in
// win32). Every group ends with the last Release returning 0 and the module
// willing to unload.
#include "platform/com_apartment.h"
#include "support/com_held.h"
#include "support/module_loader.h"
#include "support/outer_unknown.h"
#include "support/test_engine.h"

#include <KvTrksRd/KvTrksRd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

void* const kJunk = reinterpret_cast<void*>(0x1234);

// Published ids of interfaces a host may ask for that the filter does not
// have (not all of them are in every SDK build here).
const IID kIidMediaPosition = {
    0x56a868b2, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID kIidFileSourceFilter = {
    0x56a868a6, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
const IID kIidPushSource = {
    0xf185fe76, 0xe64e, 0x11d2, {0xb7, 0x6e, 0x00, 0xc0, 0x4f, 0xb6, 0xbd, 0x3d}};
const IID kIidStreamConfig = {
    0xc6e13340, 0x30ac, 0x11d0, {0xa1, 0x8c, 0x00, 0xa0, 0xc9, 0x11, 0x89, 0x56}};
const IID kIidPersistStream = {
    0x00000109, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IidCase {
    const char* name;
    const IID* iid;
    HRESULT filter;
    HRESULT pin; // the pin and its seeking part answer alike
};

const IidCase kIids[] = {
    {"IUnknown", &IID_IUnknown, S_OK, S_OK},
    {"IPersist", &IID_IPersist, S_OK, E_NOINTERFACE},
    {"IMediaFilter", &IID_IMediaFilter, S_OK, E_NOINTERFACE},
    {"IBaseFilter", &IID_IBaseFilter, S_OK, E_NOINTERFACE},
    {"IAMovieSetup", &IID_IAMovieSetup, S_OK, E_NOINTERFACE},
    {"IKvTracksReader", &IID_IKvTracksReader, S_OK, E_NOINTERFACE},
    {"IKvCodecProfile", &IID_IKvCodecProfile, S_OK, E_NOINTERFACE},
    {"IAMFilterMiscFlags", &IID_IAMFilterMiscFlags, S_OK, E_NOINTERFACE},
    {"IPin", &IID_IPin, E_NOINTERFACE, S_OK},
    {"IQualityControl", &IID_IQualityControl, E_NOINTERFACE, S_OK},
    {"IMediaSeeking", &IID_IMediaSeeking, E_NOINTERFACE, S_OK},
    {"IMemInputPin", &IID_IMemInputPin, E_NOINTERFACE, E_NOINTERFACE},
    {"IMediaPosition", &kIidMediaPosition, E_NOINTERFACE, E_NOINTERFACE},
    {"IReferenceClock", &IID_IReferenceClock, E_NOINTERFACE, E_NOINTERFACE},
    {"IFileSourceFilter", &kIidFileSourceFilter, E_NOINTERFACE, E_NOINTERFACE},
    {"IAMPushSource", &kIidPushSource, E_NOINTERFACE, E_NOINTERFACE},
    {"IAMStreamConfig", &kIidStreamConfig, E_NOINTERFACE, E_NOINTERFACE},
    {"IPersistStream", &kIidPersistStream, E_NOINTERFACE, E_NOINTERFACE},
    {"IKvTracks", &IID_IKvTracks, E_NOINTERFACE, E_NOINTERFACE},
    {"IClassFactory", &IID_IClassFactory, E_NOINTERFACE, E_NOINTERFACE},
};

IUnknown* Identity(IUnknown* p) {
    IUnknown* pIdentity = nullptr;
    EXPECT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)), S_OK);
    if (pIdentity != nullptr) {
        pIdentity->Release();
    }
    return pIdentity;
}

// The reference count as AddRef and Release report it.
ULONG Count(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

template <class T> IUnknown* Identity(const CComRef<T>& p) {
    return Identity(p.Get());
}
template <class T> ULONG Count(const CComRef<T>& p) {
    return Count(p.Get());
}

class Conformance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(m_com.Result()));
        ASSERT_NE(KvLoadModule().pfnDllCanUnloadNow, nullptr) << "KvTrksRd not found";
        ASSERT_EQ(KvLoadModule().pfnDllCanUnloadNow(), S_OK);
    }
    void TearDown() override {
        EXPECT_EQ(KvLoadModule().pfnDllCanUnloadNow(), S_OK) << "an object is still alive";
    }

    CComApartmentScope m_com{COINIT_MULTITHREADED}; // first made, last gone

    // Every id of the table on one object: the result, *ppv null on failure,
    // the object's identity and a count that comes back after the Release.
    static void ExpectTable(IUnknown* pObject, IUnknown* pIdentity, bool bPin) {
        for (const IidCase& c : kIids) {
            SCOPED_TRACE(c.name);
            const ULONG cBefore = Count(pObject);
            void* pv = kJunk;
            const HRESULT hr = pObject->QueryInterface(*c.iid, &pv);
            EXPECT_EQ(hr, bPin ? c.pin : c.filter);
            if (FAILED(hr)) {
                EXPECT_EQ(pv, nullptr);
                EXPECT_EQ(Count(pObject), cBefore);
                continue;
            }
            ASSERT_NE(pv, nullptr);
            CComRef<IUnknown> pInterface = AdoptRef(static_cast<IUnknown*>(pv));
            EXPECT_EQ(Count(pObject), cBefore + 1);
            EXPECT_EQ(Identity(pInterface), pIdentity);
            pInterface.Reset();
            EXPECT_EQ(Count(pObject), cBefore);
        }
        EXPECT_EQ(pObject->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    }
};

// The filter, its pin and the seeking part, each from every interface of
// the others it answers; the pin's references count on the filter.
TEST_F(Conformance, IdentityAndCountsOfEveryObject) {
    CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create());
    CComRef<IBaseFilter> pFilter;
    ASSERT_EQ(KvCreateFilter(IID_IBaseFilter, pFilter.AsVoid()), S_OK);
    CComRef<IKvTracksReader> pReader;
    ASSERT_EQ(pFilter.As(IID_IKvTracksReader, &pReader), S_OK);
    ASSERT_EQ(pReader->SetTracks(pEngine->Unknown()), S_OK);
    pReader.Reset();
    EXPECT_EQ(pEngine->RefCount(), 2);

    IUnknown* pFilterIdentity = Identity(pFilter);
    ExpectTable(pFilter.Get(), pFilterIdentity, false);

    CComRef<IEnumPins> pEnum;
    ASSERT_EQ(pFilter->EnumPins(&pEnum), S_OK);
    CComRef<IPin> pPin;
    ULONG cFetched = 0;
    ASSERT_EQ(pEnum->Next(1, &pPin, &cFetched), S_OK);
    pEnum.Reset();
    const ULONG cFilterWithPin = Count(pFilter);
    EXPECT_EQ(Count(pPin), cFilterWithPin) << "the pin counts on its filter";

    IUnknown* pPinIdentity = Identity(pPin);
    EXPECT_NE(pPinIdentity, pFilterIdentity);
    ExpectTable(pPin.Get(), pPinIdentity, true);

    CComRef<IMediaSeeking> pSeeking;
    ASSERT_EQ(pPin.As(IID_IMediaSeeking, &pSeeking), S_OK);
    ExpectTable(pSeeking.Get(), pPinIdentity, true);

    // Each interface that an object answers leads back to the same object.
    for (const IidCase& c : kIids) {
        SCOPED_TRACE(c.name);
        if (c.pin == S_OK) {
            CComRef<IUnknown> pInterface;
            ASSERT_EQ(pSeeking->QueryInterface(*c.iid, pInterface.AsVoid()), S_OK);
            CComRef<IPin> pBack;
            EXPECT_EQ(pInterface.As(IID_IPin, &pBack), S_OK);
            EXPECT_EQ(pBack, pPin);
        }
    }

    pSeeking.Reset();
    pPin.Reset();
    EXPECT_EQ(ReleaseHeld(pFilter), 0u);
    EXPECT_EQ(pEngine->RefCount(), 1) << "the filter let go of the tracks object";
    EXPECT_EQ(ReleaseHeld(pEngine), 0u);
}

// Aggregated, the filter's interfaces answer for the outer object: their
// IUnknown is the outer one, their references count on it, and a failed
// query leaves nothing behind; asked for anything but IUnknown when made
// aggregated, the factory refuses. Its pin stays an object of its own whose
// references still reach the outer object through the filter.
TEST_F(Conformance, AggregatedFilter) {
    CComRef<IClassFactory> pFactory;
    ASSERT_EQ(KvLoadModule().pfnDllGetClassObject(CLSID_KvTracksReader, IID_IClassFactory,
                                                  pFactory.AsVoid()),
              S_OK);
    COuterUnknown outer;
    void* pv = kJunk;
    EXPECT_EQ(pFactory->CreateInstance(&outer, IID_IBaseFilter, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    ASSERT_EQ(
        pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_pInner)),
        S_OK);
    EXPECT_EQ(ReleaseHeld(pFactory), 0u);

    for (const IidCase& c : kIids) {
        SCOPED_TRACE(c.name);
        if (c.iid == &IID_IUnknown) {
            continue; // the outer object's own
        }
        const int cBefore = outer.m_cRef;
        pv = kJunk;
        const HRESULT hr = outer.QueryInterface(*c.iid, &pv);
        EXPECT_EQ(hr, c.filter);
        if (FAILED(hr)) {
            EXPECT_EQ(pv, nullptr);
            EXPECT_EQ(outer.m_cRef, cBefore);
            continue;
        }
        CComRef<IUnknown> pInterface = AdoptRef(static_cast<IUnknown*>(pv));
        EXPECT_EQ(outer.m_cRef, cBefore + 1);
        EXPECT_EQ(Identity(pInterface), static_cast<IUnknown*>(&outer));
        pInterface.Reset();
        EXPECT_EQ(outer.m_cRef, cBefore);
    }

    CComRef<IBaseFilter> pFilter;
    ASSERT_EQ(outer.QueryInterface(IID_IBaseFilter, pFilter.AsVoid()), S_OK);
    CComRef<IPin> pPin;
    ASSERT_EQ(pFilter->FindPin(L"Audio output pin", &pPin), S_OK);
    const int cWithPin = outer.m_cRef;
    IUnknown* pPinIdentity = Identity(pPin);
    EXPECT_NE(pPinIdentity, static_cast<IUnknown*>(&outer));
    EXPECT_EQ(outer.m_cRef, cWithPin);
    pPin.Reset();
    pFilter.Reset();
    EXPECT_EQ(outer.m_cRef, 1);
    EXPECT_EQ(outer.m_pInner->Release(), 0u);
}

} // namespace
