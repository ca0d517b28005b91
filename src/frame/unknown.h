// COM object basics of the frame: the live-object count, the non-delegating
// IUnknown that makes every object aggregatable, and the helpers that the
// derived classes' QueryInterface implementations share.
//
// Threads: any. Reference counts and the live-object count change with
// interlocked operations only; nothing here takes a lock.
#pragma once

#include "platform/platform.h"

// Every frame object (filters, pins, seeking parts, enumerators, class
// factories) counts itself here for its whole lifetime, so that
// DllCanUnloadNow can tell whether the module is still in use.
class CBaseObject {
public:
    // pName is a debugging label only; it may be null and is not stored.
    explicit CBaseObject(LPCTSTR pName);
    virtual ~CBaseObject();

    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // Number of frame objects alive in the process right now.
    static LONG ObjectsActive();

private:
    static volatile LONG m_cObjects; // interlocked
};

// The object's own IUnknown methods, under names of their own so that a
// class can implement them beside the IUnknown it inherits from its
// interfaces (whose methods delegate to the owner).
struct INonDelegatingUnknown {
    virtual STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingAddRef() = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Base of every COM object of the frame. The reference count starts at 0;
// the creator takes the first reference. The last NonDelegatingRelease
// deletes the object, with the count held at 1 during destruction so that a
// destructor handing out and releasing temporary references does not re-enter
// the deletion.
//
// Aggregation: pUnk is the controlling outer IUnknown, or null. When null the
// object is its own owner. Derived classes use DECLARE_IUNKNOWN so that their
// public IUnknown methods delegate to GetOwner(). The non-delegating IUnknown
// handed out for IID_IUnknown (the identity when not aggregated, the inner
// object's handle for an outer) is a real IUnknown member that forwards to
// the NonDelegating methods, not a cast of INonDelegatingUnknown.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk);
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CUnknown() override = default;

    // The controlling IUnknown: the outer object, or our own non-delegating one.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }

    // Answers IID_IUnknown with the non-delegating IUnknown; derived classes
    // add their interfaces and fall back to this.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

protected:
    volatile LONG m_cRef; // interlocked

private:
    class CNonDelegatingUnknown : public IUnknown {
    public:
        explicit CNonDelegatingUnknown(CUnknown* pObject) : m_pObject(pObject) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            return m_pObject->NonDelegatingQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return m_pObject->NonDelegatingAddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return m_pObject->NonDelegatingRelease(); }

    private:
        CUnknown* const m_pObject;
    };

    CNonDelegatingUnknown m_NonDelegatingUnknown;
    const LPUNKNOWN m_pUnknown; // not counted: the owner outlives us
};

// Stores pUnk in *ppv and AddRefs it: the tail of every QueryInterface.
// E_POINTER when ppv is null.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The public IUnknown of a CUnknown-derived class: everything goes to the
// owner, which is the outer object when aggregated.
#define DECLARE_IUNKNOWN                                                                           \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                                \
        return GetOwner()->QueryInterface(riid, ppv);                                              \
    }                                                                                              \
    STDMETHODIMP_(ULONG) AddRef() override {                                                       \
        return GetOwner()->AddRef();                                                               \
    }                                                                                              \
    STDMETHODIMP_(ULONG) Release() override {                                                      \
        return GetOwner()->Release();                                                              \
    }
