// The class factory and the module entry points over a factory table of the
// test's own: creation outcomes, aggregation, the server lock and unloading.
#include "support/com_held.h"
#include "support/graph/test_com.h"

#include <gtest/gtest.h>

namespace {

// {0B9D7F10-6A41-4B7E-8C55-3E21A9D4F001} and following: one class per
// outcome of the creation function.
const CLSID CLSID_Plain = {
    0x0b9d7f10, 0x6a41, 0x4b7e, {0x8c, 0x55, 0x3e, 0x21, 0xa9, 0xd4, 0xf0, 0x01}};
const CLSID CLSID_NullFailing = {
    0x0b9d7f10, 0x6a41, 0x4b7e, {0x8c, 0x55, 0x3e, 0x21, 0xa9, 0xd4, 0xf0, 0x02}};
const CLSID CLSID_NullSucceeding = {
    0x0b9d7f10, 0x6a41, 0x4b7e, {0x8c, 0x55, 0x3e, 0x21, 0xa9, 0xd4, 0xf0, 0x03}};
const CLSID CLSID_HalfBuilt = {
    0x0b9d7f10, 0x6a41, 0x4b7e, {0x8c, 0x55, 0x3e, 0x21, 0xa9, 0xd4, 0xf0, 0x04}};
// Has no row in g_Templates, so a request for it must fail as an unknown class.
const CLSID CLSID_Unserved = {
    0x0b9d7f10, 0x6a41, 0x4b7e, {0x8c, 0x55, 0x3e, 0x21, 0xa9, 0xd4, 0xf0, 0x05}};

// What the creation functions saw on their last call.
int g_cCreateCalls = 0;
// Starts as a failure, so reading S_OK after a creation proves that the factory set the result
// before calling.
HRESULT g_hrSeen = E_FAIL;
LPUNKNOWN g_pOuterSeen = nullptr;

// Must run before the creation function writes its own result, because it keeps the value the
// factory passed in. It needs a valid phr.
void Record(LPUNKNOWN pUnkOuter, HRESULT* phr) {
    g_cCreateCalls++;
    g_hrSeen = *phr;
    g_pOuterSeen = pUnkOuter;
}

CUnknown* CALLBACK CreatePlain(LPUNKNOWN pUnkOuter, HRESULT* phr) {
    Record(pUnkOuter, phr);
    return new CCoreFilter(pUnkOuter);
}
// Null with an explicit error: the factory has to report that error unchanged.
CUnknown* CALLBACK CreateNullFailing(LPUNKNOWN pUnkOuter, HRESULT* phr) {
    Record(pUnkOuter, phr);
    *phr = E_ACCESSDENIED;
    return nullptr;
}
// Null while the result still says success. The factory cannot return S_OK without an object and
// turns this into E_OUTOFMEMORY.
CUnknown* CALLBACK CreateNullSucceeding(LPUNKNOWN pUnkOuter, HRESULT* phr) {
    Record(pUnkOuter, phr);
    return nullptr;
}
// An object together with an error: the factory must destroy the object, since the caller gets no
// pointer to it, and pass the error on.
CUnknown* CALLBACK CreateHalfBuilt(LPUNKNOWN pUnkOuter, HRESULT* phr) {
    Record(pUnkOuter, phr);
    *phr = E_ABORT;
    return new CCoreFilter(pUnkOuter);
}

} // namespace

// Stands outside the unnamed namespace because the class factory code finds the table and its
// count by these external names.
CFactoryTemplate g_Templates[] = {
    {L"plain", &CLSID_Plain, CreatePlain, nullptr, nullptr},
    {L"null failing", &CLSID_NullFailing, CreateNullFailing, nullptr, nullptr},
    {L"null succeeding", &CLSID_NullSucceeding, CreateNullSucceeding, nullptr, nullptr},
    {L"half built", &CLSID_HalfBuilt, CreateHalfBuilt, nullptr, nullptr},
};
// Computed from the array, so an added row is served without further change.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

// The caller owns the one reference returned and must release or adopt it. A failed lookup is
// recorded but does not stop the test, and the result is then null.
IClassFactory* GetFactory(REFCLSID clsid) {
    IClassFactory* pFactory = nullptr;
    EXPECT_EQ(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)),
              S_OK);
    return pFactory;
}

// Works with absolute counts, not a baseline: one object or server lock left over from elsewhere
// makes SetUp's unload check fail. Resetting g_cCreateCalls lets a test show that no creation took
// place.
class ClassFactory : public ::testing::Test {
protected:
    void SetUp() override {
        g_cCreateCalls = 0;
        ASSERT_EQ(DllCanUnloadNow(), S_OK);
    }
    // Every case leaves the module unloadable.
    void TearDown() override {
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
        EXPECT_EQ(DllCanUnloadNow(), S_OK);
    }
};

TEST_F(ClassFactory, GetClassObjectChecksInterfaceThenClass) {
    struct Case {
        const CLSID* pClsid;
        const IID* pIid;
        HRESULT hr;
    };
    // The last row is wrong in both respects and yields E_NOINTERFACE, which shows the interface
    // is checked first. CLSID_HalfBuilt succeeds because asking for a factory does not yet call
    // the creation function.
    const Case cases[] = {
        {&CLSID_Plain, &IID_IClassFactory, S_OK},
        {&CLSID_Plain, &IID_IUnknown, S_OK},
        {&CLSID_HalfBuilt, &IID_IClassFactory, S_OK},
        {&CLSID_Unserved, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {&CLSID_Plain, &IID_IPersist, E_NOINTERFACE},
        {&CLSID_Unserved, &IID_IPersist, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "expected hr 0x" << std::hex << c.hr);
        void* pv = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(DllGetClassObject(*c.pClsid, *c.pIid, &pv), c.hr);
        if (c.hr == S_OK) {
            ASSERT_NE(pv, nullptr);
            // Zero means the caller held the sole reference, so the factory is gone before the
            // next row.
            EXPECT_EQ(static_cast<IUnknown*>(pv)->Release(), 0u);
        } else {
            EXPECT_EQ(pv, nullptr);
        }
    }
    EXPECT_EQ(DllGetClassObject(CLSID_Plain, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ClassFactory, FactoryAndItsObjectsKeepTheModuleLoaded) {
    // GetFactory already returns a counted pointer. Adopting it adds no second reference, which is
    // why the release below reaches zero.
    CComRef<IClassFactory> pFactory = AdoptRef(GetFactory(CLSID_Plain));
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

    CComRef<IBaseFilter> pFilter;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IBaseFilter, pFilter.AsVoid()), S_OK);
    EXPECT_EQ(g_hrSeen, S_OK);
    EXPECT_EQ(ReleaseHeld(pFactory), 0u);
    // The factory is gone by now, so it is the filter alone that keeps the module loaded.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

    // The factory's own AddRef/QueryInterface/Release leave exactly the
    // caller's reference.
    EXPECT_EQ(ReleaseHeld(pFilter), 0u);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(ClassFactory, CreationOutcomes) {
    struct Case {
        const char* name;
        const CLSID* pClsid;
        const IID* pIid;
        HRESULT hr;
    };
    // In the last row creation itself succeeds; the filter then fails the query for IID_IPin and
    // has to be destroyed with its last reference.
    const Case cases[] = {
        {"null object with failure", &CLSID_NullFailing, &IID_IBaseFilter, E_ACCESSDENIED},
        {"null object with success", &CLSID_NullSucceeding, &IID_IBaseFilter, E_OUTOFMEMORY},
        {"half-built object", &CLSID_HalfBuilt, &IID_IBaseFilter, E_ABORT},
        {"interface not offered", &CLSID_Plain, &IID_IPin, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IClassFactory* pFactory = GetFactory(*c.pClsid);
        void* pv = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(pFactory->CreateInstance(nullptr, *c.pIid, &pv), c.hr);
        EXPECT_EQ(pv, nullptr);
        // Whatever was built is gone again; only the factory is alive.
        EXPECT_EQ(CBaseObject::ObjectsActive(), 1);
        pFactory->Release();
    }
}

TEST_F(ClassFactory, AggregationOnlyForIUnknown) {
    CComRef<IClassFactory> pFactory = AdoptRef(GetFactory(CLSID_Plain));
    // Lives on the stack and starts with a count of one, the base for the counts checked below.
    CountedUnknown outer;

    void* pv = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(pFactory->CreateInstance(&outer, IID_IBaseFilter, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    // The wrong interface is refused before the creation function runs, so no inner object had to
    // be undone.
    EXPECT_EQ(g_cCreateCalls, 0);
    EXPECT_EQ(pFactory->CreateInstance(&outer, IID_IUnknown, nullptr), E_POINTER);

    // With IID_IUnknown the outer gets the inner's non-delegating IUnknown,
    // and the inner's interfaces count on the outer.
    CComRef<IUnknown> pInner;
    ASSERT_EQ(pFactory->CreateInstance(&outer, IID_IUnknown, pInner.AsVoid()), S_OK);
    EXPECT_EQ(g_pOuterSeen, &outer);
    CComRef<IBaseFilter> pFilter;
    ASSERT_EQ(pInner.As(IID_IBaseFilter, &pFilter), S_OK);
    // One for the outer itself and one for pFilter, although pFilter was obtained through the
    // inner's own IUnknown.
    EXPECT_EQ(outer.cRef, 2);
    pFilter.Reset();
    EXPECT_EQ(outer.cRef, 1);
    // The inner keeps a count of its own, apart from the outer's, and this release ends its life.
    EXPECT_EQ(ReleaseHeld(pInner), 0u);
    pFactory.Reset();
}

TEST_F(ClassFactory, LockServerCountsEachLock) {
    IClassFactory* pFactory = GetFactory(CLSID_Plain);
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    pFactory->Release();
    // Two locks less one unlock leave one, which holds the module even with no factory alive.
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    EXPECT_TRUE(CClassFactory::IsLocked());
    IClassFactory* pAgain = GetFactory(CLSID_Plain);
    // The lock count belongs to the server and not to a factory, so a second factory can undo the
    // first one's lock. Leaving it would fail TearDown and every later SetUp in the process.
    EXPECT_EQ(pAgain->LockServer(FALSE), S_OK);
    pAgain->Release();
}

TEST_F(ClassFactory, LockServerFromTwoThreadsLosesNoCount) {
    CWatchdog watchdog;
    const int cLocks = 50000;
    IClassFactory* pFactory = GetFactory(CLSID_Plain);
    // Both threads use the same factory pointer. cLocks is a constant and needs no capture.
    auto lock = [pFactory] {
        for (int i = 0; i < cLocks; i++) {
            pFactory->LockServer(TRUE);
        }
    };
    std::thread a(lock), b(lock);
    a.join();
    b.join();
    // Any lost increment would unlock the server before the last unlock.
    for (int i = 0; i < 2 * cLocks - 1; i++) {
        pFactory->LockServer(FALSE);
    }
    // 2 * 50000 locks less 99999 unlocks leave exactly one. With a single lost increment the count
    // would already be zero here.
    EXPECT_TRUE(CClassFactory::IsLocked());
    pFactory->LockServer(FALSE);
    EXPECT_FALSE(CClassFactory::IsLocked());
    pFactory->Release();
}

} // namespace
