// Reference counting for the engine's COM objects: a count that starts at 1
// for the creator and deletes the object when it reaches 0. Each object
// writes its own QueryInterface.
//
// Thread safety: AddRef and Release may be called from any thread.
#pragma once

#include <atomic>
#include <new>

#include "platform/platform.h"

#include <KvTrksRd/KvTrksRd.h>

namespace KvRef {

class CRefCount {
public:
    ULONG Add() { return ++m_cRef; }
    // Returns the new count; the caller deletes the object at 0.
    ULONG Drop() { return --m_cRef; }

private:
    std::atomic<ULONG> m_cRef{1};
};

// Maps what happens inside a COM method to its result: every exception is
// caught here, so none crosses the method.
template <class F> HRESULT ComCall(F&& body) noexcept {
    try {
        return body();
    } catch (const CKorvException& e) {
        return e.Code();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

} // namespace KvRef
