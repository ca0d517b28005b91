// The class-factory side of a module: the factory-template table that the
// module supplies and the class factory that serves one of its entries.
//
// Threads: any. The server lock count and the factory's reference count are
// interlocked; templates are constant data.
#pragma once

#include "frame/setup.h"
#include "frame/unknown.h"

// Creates an object for aggregation by pUnkOuter (may be null). Sets *phr on
// failure and may still return the half-built object, which the factory then
// deletes.
typedef CUnknown*(CALLBACK* LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE at module load and FALSE at unload for the class; the
// frame does not call it itself.
typedef void(CALLBACK* LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

// One entry of the module's table. An aggregate, so that a module can write
// its table as constant initialisers.
class CFactoryTemplate {
public:
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Supplied by the module: its table and the number of entries in it.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// The class factory for one template entry. Counted among the live objects,
// so that an outstanding factory keeps the module loaded.
class CClassFactory : public IClassFactory, public CBaseObject {
public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    // IUnknown (not aggregatable)
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IClassFactory
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

    // TRUE while LockServer(TRUE) calls outnumber LockServer(FALSE) calls.
    static BOOL IsLocked();

private:
    volatile LONG m_cRef; // interlocked
    const CFactoryTemplate* const m_pTemplate;

    static volatile LONG m_cLocked; // interlocked
};

// The module's COM entry points, served from g_Templates (dllentry.cpp).
STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
STDAPI DllCanUnloadNow();
