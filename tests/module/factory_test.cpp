// The module's class factory and unload rule, as a host meets them.
#include "support/com_held.h"
#include "support/module_loader.h"
#include "support/outer_unknown.h"

#include <KvTrksRd/KvTrksRd.h>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Drives the module's two exports and its class factory through raw COM calls, counting references
// at each step. The fixture asks before and after every test whether the module would unload, so a
// leaked object or lock shows up in the test that caused it. Tests therefore release everything
// they obtain before they end. Out pointers start as this non-null junk value, which shows whether
// a failing call really cleared them.
void* const kJunk = reinterpret_cast<void*>(0x1234);

class ModuleFactory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Module().pfnDllGetClassObject, nullptr) << "KvTrksRd not found";
        ASSERT_NE(Module().pfnDllCanUnloadNow, nullptr);
        ASSERT_EQ(Module().pfnDllCanUnloadNow(), S_OK) << "a previous test leaked an object";
    }
    void TearDown() override { EXPECT_EQ(Module().pfnDllCanUnloadNow(), S_OK); }

    static const KvModule& Module() { return KvLoadModule(); }

    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    static CComRef<IClassFactory> Factory() {
        CComRef<IClassFactory> pFactory;
        EXPECT_EQ(Module().pfnDllGetClassObject(CLSID_KvTracksReader, IID_IClassFactory,
                                                pFactory.AsVoid()),
                  S_OK);
        return pFactory;
    }
};

TEST_F(ModuleFactory, ClassObjectLookup) {
    const GUID kOther = {0x12345678, 0x1, 0x2, {0, 1, 2, 3, 4, 5, 6, 7}};
    // The two failure codes keep apart a class the module does not serve and a served class whose
    // factory lacks the interface.
    struct Case {
        const char* what;
        const GUID* clsid;
        const GUID* iid;
        HRESULT expected;
    } cases[] = {
        {"factory interface", &CLSID_KvTracksReader, &IID_IClassFactory, S_OK},
        {"IUnknown", &CLSID_KvTracksReader, &IID_IUnknown, S_OK},
        {"unknown class", &kOther, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"null class", &CLSID_NULL, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"IPersist for the right class", &CLSID_KvTracksReader, &IID_IPersist, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        void* pv = kJunk;
        HRESULT hr = Module().pfnDllGetClassObject(*c.clsid, *c.iid, &pv);
        EXPECT_EQ(hr, c.expected);
        if (SUCCEEDED(hr)) {
            // Adopting takes over the reference the call handed out without adding one, so the
            // release below must reach 0.
            CComRef<IUnknown> pObject = AdoptRef(static_cast<IUnknown*>(pv));
            ASSERT_NE(pObject, nullptr);
            EXPECT_EQ(ReleaseHeld(pObject), 0u);
        } else {
            EXPECT_EQ(pv, nullptr);
        }
    }
}

TEST_F(ModuleFactory, CreateInstanceArguments) {
    CComRef<IClassFactory> pFactory = Factory();
    ASSERT_NE(pFactory, nullptr);

    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);

    // Aggregation must ask for IUnknown.
    IUnknown* pOuter = pFactory.Get(); // any non-null object
    void* pv = kJunk;
    EXPECT_EQ(pFactory->CreateInstance(pOuter, IID_IBaseFilter, &pv), E_NOINTERFACE);

    // Set back to junk so the null check below speaks for this call and not for the one before.
    pv = kJunk;
    EXPECT_EQ(pFactory->CreateInstance(nullptr, IID_IPin, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);

    // Each id makes a new object whose single reference is the one returned, whichever interface
    // was asked for.
    for (const GUID* iid : {&IID_IBaseFilter, &IID_IKvTracksReader, &IID_IKvCodecProfile,
                            &IID_IUnknown, &IID_IMediaFilter, &IID_IPersist}) {
        CComRef<IUnknown> pUnk;
        ASSERT_EQ(pFactory->CreateInstance(nullptr, *iid, pUnk.AsVoid()), S_OK);
        EXPECT_EQ(ReleaseHeld(pUnk), 0u);
    }
    EXPECT_EQ(ReleaseHeld(pFactory), 0u);
}

TEST_F(ModuleFactory, UnloadWhileObjectsOrLocksLive) {
    CComRef<IClassFactory> pFactory = Factory();
    EXPECT_EQ(Module().pfnDllCanUnloadNow(), S_FALSE) << "the factory is alive";

    CComRef<IBaseFilter> pFilter;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IBaseFilter, pFilter.AsVoid()), S_OK);
    // Two locks and one unlock leave one lock, which must hold the module after both the factory
    // and the filter are gone.
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    EXPECT_EQ(ReleaseHeld(pFactory), 0u);
    EXPECT_EQ(Module().pfnDllCanUnloadNow(), S_FALSE) << "filter and one lock";

    EXPECT_EQ(ReleaseHeld(pFilter), 0u);
    EXPECT_EQ(Module().pfnDllCanUnloadNow(), S_FALSE) << "still locked once";

    // A fresh factory removes the lock taken through the released one: the lock count belongs to
    // the module, not to a factory object.
    pFactory = Factory();
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    EXPECT_EQ(ReleaseHeld(pFactory), 0u);
    EXPECT_EQ(Module().pfnDllCanUnloadNow(), S_OK);
}

TEST_F(ModuleFactory, LockServerFromTwoThreadsKeepsEveryCount) {
    CComRef<IClassFactory> pFactory = Factory();
    // The raw pointer is captured because copying the smart pointer into each thread would add
    // references. It stays valid since both threads are joined before the factory is released.
    auto hammer = [pFactory = pFactory.Get()] { // the test's reference is the only one
        for (int i = 0; i < 20000; ++i) {
            pFactory->LockServer(TRUE);
            pFactory->LockServer(FALSE);
        }
        // The pairs above cancel out, so each thread leaves 1000 locks. The 2000 unlocks after the
        // joins bring the count to 0 only if no concurrent update was lost.
        for (int i = 0; i < 1000; ++i) {
            pFactory->LockServer(TRUE);
        }
    };
    std::thread a(hammer);
    std::thread b(hammer);
    a.join();
    b.join();
    for (int i = 0; i < 2000; ++i) {
        pFactory->LockServer(FALSE);
    }
    EXPECT_EQ(ReleaseHeld(pFactory), 0u);
    EXPECT_EQ(Module().pfnDllCanUnloadNow(), S_OK) << "a lost count leaves the module locked";
}

TEST_F(ModuleFactory, AggregatedFilterDelegatesToItsOuterObject) {
    CComRef<IClassFactory> pFactory = Factory();
    COuterUnknown outer;
    // With an outer object the factory hands back the inner object's own IUnknown. That reference
    // counts on the inner object alone and is what the last line gives up.
    ASSERT_EQ(
        pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.m_pInner)),
        S_OK);
    EXPECT_EQ(ReleaseHeld(pFactory), 0u);
    EXPECT_EQ(outer.m_cRef, 1) << "creating the inner object must not count on the outer";

    CComRef<IKvTracksReader> pReader;
    ASSERT_EQ(outer.QueryInterface(IID_IKvTracksReader, pReader.AsVoid()), S_OK);
    EXPECT_EQ(outer.m_cRef, 2) << "the inner interface's AddRef goes to the outer object";

    CComRef<IUnknown> pIdentity;
    // The identity alone could match by chance of a stored pointer; a higher query count shows
    // that the outer object itself was asked.
    int queriesBefore = outer.m_cQueries;
    ASSERT_EQ(pReader.As(IID_IUnknown, &pIdentity), S_OK);
    EXPECT_EQ(pIdentity, static_cast<IUnknown*>(&outer));
    EXPECT_GT(outer.m_cQueries, queriesBefore);
    // Both references count on the outer object, so they go first, taking it from 3 back to 1; the
    // inner object's own reference can then drop to 0 and end it before the fixture's unload
    // check.
    pIdentity.Reset();
    pReader.Reset();
    EXPECT_EQ(outer.m_cRef, 1);
    EXPECT_EQ(outer.m_pInner->Release(), 0u);
}

} // namespace
