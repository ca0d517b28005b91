// COuterUnknown: an outer object that aggregates an inner one (m_pInner,
// made with this object as its outer unknown) and counts its own references
// and the queries that reach it. Not counted in the frame's live objects;
// it lives on the test's stack and its last Release deletes nothing.
//
// Thread safety: one test thread.
#pragma once

#include "platform/platform.h"

class COuterUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        ++m_cQueries;
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return m_pInner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--m_cRef); }

    IUnknown* m_pInner = nullptr; // the inner object's own IUnknown, counted
    int m_cRef = 1;
    int m_cQueries = 0;
};
