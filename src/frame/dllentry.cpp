// The module's COM entry points over the module's g_Templates table. Kept
// apart from the class factory so that an executable without a table does
// not link this file.
#include "frame/classfactory.h"

#include <new>

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
    if (pv == nullptr) {
        return E_POINTER;
    }
    *pv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < g_cTemplates; i++) {
        const CFactoryTemplate* pTemplate = &g_Templates[i];
        if (!pTemplate->IsClassID(rClsID)) {
            continue;
        }
        CClassFactory* pFactory = new (std::nothrow) CClassFactory(pTemplate);
        if (pFactory == nullptr) {
            return E_OUTOFMEMORY;
        }
        pFactory->AddRef();
        *pv = static_cast<IClassFactory*>(pFactory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    if (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0) {
        return S_FALSE;
    }
    return S_OK;
}
