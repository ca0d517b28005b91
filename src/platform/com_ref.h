// A counted interface reference that releases itself on every way out of a
// scope: the stream's engine-facing operations may throw, and the module's
// and tools' COM calls return early on failure. No COM of its own: any type
// with Release() will do.
#pragma once

template <class T> class CComRef {
public:
    CComRef() = default;
    ~CComRef() { Reset(); }
    CComRef(const CComRef&) = delete;
    CComRef& operator=(const CComRef&) = delete;

    void Reset() {
        if (m_p != nullptr) {
            T* p = m_p;
            m_p = nullptr;
            p->Release();
        }
    }
    // For out-parameters: releases what is held first.
    T** operator&() {
        Reset();
        return &m_p;
    }
    void** AsVoid() {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
