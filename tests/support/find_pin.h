// FindPin: the first pin of a filter in the given direction, for tests that
// build graphs of system filters.
#pragma once

#include "platform/com_ref.h"
#include "platform/platform.h"

// A new reference, or null.
inline IPin* FindPin(IBaseFilter* pFilter, PIN_DIRECTION dir) {
    CComRef<IEnumPins> pEnum;
    if (FAILED(pFilter->EnumPins(&pEnum))) {
        return nullptr;
    }
    IPin* pFound = nullptr;
    IPin* pPin = nullptr;
    while (pFound == nullptr && pEnum->Next(1, &pPin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pPin->QueryDirection(&d)) && d == dir) {
            pFound = pPin;
        } else {
            pPin->Release();
        }
    }
    return pFound;
}

// The same into a holder.
inline void FindPin(IBaseFilter* pFilter, PIN_DIRECTION dir, CComRef<IPin>& pin) {
    *&pin = FindPin(pFilter, dir);
}
