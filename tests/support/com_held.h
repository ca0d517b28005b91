// Test helpers around the reference holder (platform/com_ref.h): a test holds
// every reference it owns in a CComRef, so an ASSERT_* that returns early
// leaks nothing, and still checks that its reference was the last.
#pragma once

#include "platform/com_ref.h"

// The Release answer for the held reference, the holder empty after: for
// "the last Release returns 0". An empty holder answers ~0u, which no check
// expects.
template <class T> ULONG ReleaseHeld(CComRef<T>& r) {
    T* p = r.Detach();
    return p != nullptr ? p->Release() : ~0u;
}
