// Shared by both loaders: filter creation through the class factory.
#pragma once

#include "support/module_loader.h"

#include <KvTrksRd/KvTracksReader.h>

// *ppv is cleared before anything can fail, so a caller sees null when the export is missing or no
// factory is given.
inline HRESULT KvCreateFilterWith(const KvModule& module, REFIID riid, void** ppv) {
    *ppv = nullptr;
    if (module.pfnDllGetClassObject == nullptr) {
        return E_FAIL;
    }
    IClassFactory* pFactory = nullptr;
    HRESULT hr = module.pfnDllGetClassObject(CLSID_KvTracksReader, IID_IClassFactory,
                                             reinterpret_cast<void**>(&pFactory));
    if (FAILED(hr)) {
        return hr;
    }
    hr = pFactory->CreateInstance(nullptr, riid, ppv);
    // The factory is needed only for this one call; its reference goes back even when
    // CreateInstance failed.
    pFactory->Release();
    return hr;
}
