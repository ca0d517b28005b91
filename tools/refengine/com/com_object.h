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

// The IUnknown of the engine's readers: IUnknown and IKvAudioReader, a
// count that starts at 1, deletion at 0 through the virtual destructor.
class CReaderUnknown : public IKvAudioReader {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IKvAudioReader)) {
            *ppv = static_cast<IKvAudioReader*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return m_cRef.Add(); }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG c = m_cRef.Drop();
        if (c == 0) {
            delete this;
        }
        return c;
    }

protected:
    virtual ~CReaderUnknown() = default;

private:
    CRefCount m_cRef;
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
