// A thread's membership of a COM apartment for one scope: CoInitializeEx when
// it is made, and the CoUninitialize that matches it when it goes, only if the
// CoInitializeEx succeeded (S_OK or S_FALSE each take one). For the module's
// registration, the tools' main threads and the tests' fixtures.
//
// Thread safety: made and destroyed on the thread it initialises; neither
// copied nor moved, since the CoUninitialize belongs to that thread.
#pragma once

#include "platform/platform.h"

class CComApartmentScope {
public:
    explicit CComApartmentScope(DWORD dwCoInit) : m_hr(CoInitializeEx(nullptr, dwCoInit)) {}
    ~CComApartmentScope() {
        if (SUCCEEDED(m_hr)) {
            CoUninitialize();
        }
    }
    CComApartmentScope(const CComApartmentScope&) = delete;
    CComApartmentScope& operator=(const CComApartmentScope&) = delete;

    // What CoInitializeEx answered: S_OK, S_FALSE (the thread already was in
    // this kind of apartment), RPC_E_CHANGED_MODE (in the other kind), ...
    HRESULT Result() const { return m_hr; }
    // S_OK whenever the thread can make COM calls now, also when it already
    // was in the other kind of apartment (which is then left alone).
    HRESULT ResultForCalls() const { return m_hr == RPC_E_CHANGED_MODE ? S_OK : m_hr; }

private:
    const HRESULT m_hr;
};
