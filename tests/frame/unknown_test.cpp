// CUnknown: the COM identity rules, aggregation by an outer object, the
// reference count held during destruction, and the live-object count.
#include "support/graph/test_com.h"

#include <gtest/gtest.h>

namespace {

// An inner object answering IPersist, aggregatable.
class CInner : public CUnknown, public IPersist {
public:
    explicit CInner(LPUNKNOWN pUnkOuter) : CUnknown(TEXT("inner"), pUnkOuter) {}
    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv != nullptr && IsEqualIID(riid, IID_IPersist)) {
            return GetInterface(static_cast<IPersist*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* pClsID) override {
        *pClsID = CLSID_CoreFilter;
        return S_OK;
    }
    LONG RefCount() const { return m_cRef; }
};

// A plain outer object that aggregates a CInner: it keeps the inner's
// non-delegating IUnknown and hands out the inner's IPersist as its own.
class COuter : public IUnknown {
public:
    COuter() {
        m_pInner = new CInner(this);
        m_pInner->NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_pInnerUnk));
    }
    virtual ~COuter() { m_pInnerUnk->Release(); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (IsEqualIID(riid, IID_IPersist)) {
            return m_pInnerUnk->QueryInterface(riid, ppv);
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG lRef = --m_cRef;
        if (lRef == 0) {
            delete this;
        }
        return static_cast<ULONG>(lRef);
    }
    LONG m_cRef = 1;
    CInner* m_pInner;
    IUnknown* m_pInnerUnk;
};

// Its destructor takes and drops a reference to itself, as cleanup code
// calling its own interfaces does.
class CSelfReleasing : public CUnknown {
public:
    explicit CSelfReleasing(int* pcDeleted) : CUnknown(TEXT("self"), nullptr), m_pc(pcDeleted) {}
    ~CSelfReleasing() override {
        IUnknown* pUnk = nullptr;
        NonDelegatingQueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk));
        pUnk->Release();
        ++*m_pc;
    }

private:
    int* m_pc;
};

IUnknown* Identity(IUnknown* p) {
    IUnknown* pUnk = nullptr;
    EXPECT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    pUnk->Release();
    return pUnk;
}

TEST(Unknown, StandaloneObjectFollowsIdentityRules) {
    const LONG cBefore = CBaseObject::ObjectsActive();
    CInner* pInner = new CInner(nullptr);
    EXPECT_EQ(CBaseObject::ObjectsActive(), cBefore + 1);
    IPersist* pPersist = nullptr;
    ASSERT_EQ(
        pInner->NonDelegatingQueryInterface(IID_IPersist, reinterpret_cast<void**>(&pPersist)),
        S_OK);
    EXPECT_EQ(pInner->RefCount(), 1);

    // Not aggregated: the public IUnknown is the object's own and counts on it.
    IUnknown* pUnk = Identity(pPersist);
    EXPECT_EQ(pUnk, Identity(pUnk));
    EXPECT_EQ(pUnk, pInner->GetOwner());
    IPersist* pAgain = nullptr;
    EXPECT_EQ(pUnk->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&pAgain)), S_OK);
    EXPECT_EQ(pAgain, pPersist);
    EXPECT_EQ(pInner->RefCount(), 2);
    pAgain->Release();

    void* pv = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(pPersist->QueryInterface(IID_IPin, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    EXPECT_EQ(pInner->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(GetInterface(pUnk, nullptr), E_POINTER);

    EXPECT_EQ(pPersist->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), cBefore);
}

TEST(Unknown, AggregatedObjectDelegatesToOuter) {
    const LONG cBefore = CBaseObject::ObjectsActive();
    COuter* pOuter = new COuter;
    IUnknown* pOuterUnk = static_cast<IUnknown*>(pOuter);

    IPersist* pPersist = nullptr;
    ASSERT_EQ(pOuterUnk->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&pPersist)), S_OK);
    // The inner's interface counts on the outer, not on the inner.
    EXPECT_EQ(pOuter->m_cRef, 2);
    EXPECT_EQ(pOuter->m_pInner->RefCount(), 1);
    EXPECT_NE(pOuter->m_pInnerUnk, pOuterUnk);
    EXPECT_EQ(Identity(pPersist), pOuterUnk);

    // Asked through its own interface, the inner hands over the outer's
    // answer, also for interfaces only the outer knows about.
    IUnknown* pUnk = nullptr;
    EXPECT_EQ(pPersist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(pUnk, pOuterUnk);
    pUnk->Release();
    void* pv = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(pPersist->QueryInterface(IID_IBaseFilter, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);

    pPersist->AddRef();
    EXPECT_EQ(pOuter->m_cRef, 3);
    pPersist->Release();
    pPersist->Release();
    EXPECT_EQ(pOuter->m_cRef, 1);
    EXPECT_EQ(pOuterUnk->Release(), 0u);
    EXPECT_EQ(CBaseObject::ObjectsActive(), cBefore);
}

TEST(Unknown, ReferencesTakenDuringDestructionDoNotDeleteAgain) {
    const LONG cBefore = CBaseObject::ObjectsActive();
    int cDeleted = 0;
    CSelfReleasing* pObj = new CSelfReleasing(&cDeleted);
    pObj->NonDelegatingAddRef();
    EXPECT_EQ(pObj->NonDelegatingRelease(), 0u);
    EXPECT_EQ(cDeleted, 1);
    EXPECT_EQ(CBaseObject::ObjectsActive(), cBefore);
}

TEST(Unknown, LiveCountIsExactAcrossThreads) {
    CWatchdog watchdog;
    const LONG cBefore = CBaseObject::ObjectsActive();
    const int cPerThread = 20000;
    auto churn = [] {
        for (int i = 0; i < cPerThread; i++) {
            CInner* p = new CInner(nullptr);
            p->NonDelegatingAddRef();
            p->NonDelegatingRelease();
        }
    };
    std::vector<CInner*> kept;
    std::thread a(churn), b(churn);
    for (int i = 0; i < 100; i++) {
        kept.push_back(new CInner(nullptr));
    }
    a.join();
    b.join();
    EXPECT_EQ(CBaseObject::ObjectsActive(), cBefore + 100);
    for (CInner* p : kept) {
        delete p;
    }
    EXPECT_EQ(CBaseObject::ObjectsActive(), cBefore);
}

} // namespace
