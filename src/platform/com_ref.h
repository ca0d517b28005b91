// A counted interface reference that releases itself on every way out of a
// scope: the stream's engine-facing operations may throw, the module's and
// tools' COM calls return early on failure, and a test's failing ASSERT_*
// returns from the test body. No COM of its own: any type with AddRef() and
// Release() will do (QueryInterface only for As and TryAs).
//
// Ownership, in one line each:
//   CComRef<T> r(p);      adds a reference of its own; p keeps its own.
//   r.Attach(p);          takes over the caller's reference (no AddRef);
//                         AdoptRef(p) makes a holder that does.
//   T* p = r.Detach();    hands its reference to the caller (no Release).
//   r.CopyTo(&p);         gives the caller a reference of the caller's own.
//   &r, r.AsVoid()        out-parameter: releases what is held first.
//   copy adds a reference, move passes it on, Reset() and = nullptr release.
//
// Thread safety: none of its own, like a raw pointer: one holder is used by
// one thread at a time; the object's count is the object's business.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <type_traits>
#include <utility>

template <class T> class CComRef {
public:
    CComRef() noexcept = default;
    CComRef(std::nullptr_t) noexcept {}
    explicit CComRef(T* p) noexcept : m_p(p) { AddRefHeld(); }
    CComRef(const CComRef& other) noexcept : m_p(other.m_p) { AddRefHeld(); }
    CComRef(CComRef&& other) noexcept : m_p(other.Detach()) {}
    // From a holder of a derived interface (IBaseFilter into IUnknown).
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    CComRef(const CComRef<U>& other) noexcept : m_p(other.Get()) {
        AddRefHeld();
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    CComRef(CComRef<U>&& other) noexcept : m_p(other.Detach()) {}
    ~CComRef() { Reset(); }

    // Assignment takes the new reference before it lets the old one go, so
    // assigning a holder to itself, or one that holds the only reference to
    // the object that owns the other, is safe.
    CComRef& operator=(const CComRef& other) noexcept {
        CComRef(other).Swap(*this);
        return *this;
    }
    CComRef& operator=(CComRef&& other) noexcept {
        CComRef(std::move(other)).Swap(*this);
        return *this;
    }
    CComRef& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    // Releases what is held; the holder is empty before the Release runs, so
    // a destructor that reaches back into this holder finds it empty.
    void Reset() noexcept {
        if (m_p != nullptr) {
            T* p = m_p;
            m_p = nullptr;
            p->Release();
        }
    }
    // Takes over a reference the caller owns, releasing what was held.
    void Attach(T* p) noexcept {
        T* pOld = m_p;
        m_p = p;
        if (pOld != nullptr) {
            pOld->Release();
        }
    }
    // Hands the held reference to the caller; the holder is empty after.
    [[nodiscard]] T* Detach() noexcept {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    void Swap(CComRef& other) noexcept { std::swap(m_p, other.m_p); }

    // For out-parameters: releases what is held first, so a holder can be
    // filled again without leaking.
    T** operator&() noexcept {
        Reset();
        return &m_p;
    }
    void** AsVoid() noexcept {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }

    // A reference of the caller's own in *pp (NULL when empty): for a COM
    // method that hands out what this holder keeps.
    HRESULT CopyTo(T** pp) const noexcept {
        if (pp == nullptr) {
            return E_POINTER;
        }
        *pp = m_p;
        AddRefHeld();
        return S_OK;
    }

    // The held object's interface riid in *ppOut, as QueryInterface writes
    // it (pass &holder: it is released first): the QueryInterface result,
    // E_POINTER when nothing is held (*ppOut NULL) or ppOut is NULL.
    template <class U> HRESULT As(REFIID riid, U** ppOut) const noexcept {
        if (ppOut == nullptr) {
            return E_POINTER;
        }
        *ppOut = nullptr;
        if (m_p == nullptr) {
            return E_POINTER;
        }
        return m_p->QueryInterface(riid, reinterpret_cast<void**>(ppOut));
    }
    // The same as a holder: empty when the object does not answer riid.
    template <class U> CComRef<U> TryAs(REFIID riid) const noexcept {
        CComRef<U> r;
        (void)As(riid, &r);
        return r;
    }

    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    T* Get() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    void AddRefHeld() const noexcept {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }

    T* m_p = nullptr;
};

// A holder that takes over the reference p comes with (a new object's first,
// or one a call handed out): CComRef<CTestEngine> p = AdoptRef(Create()).
template <class T> CComRef<T> AdoptRef(T* p) noexcept {
    CComRef<T> r;
    r.Attach(p);
    return r;
}

template <class T> void swap(CComRef<T>& a, CComRef<T>& b) noexcept {
    a.Swap(b);
}

// Comparison by the pointers held, as raw pointers compare: two holders of
// different interfaces of one object compare unequal (ask IUnknown for
// identity).
template <class T, class U> bool operator==(const CComRef<T>& a, const CComRef<U>& b) noexcept {
    return a.Get() == b.Get();
}
template <class T, class U> bool operator!=(const CComRef<T>& a, const CComRef<U>& b) noexcept {
    return !(a == b);
}
template <class T, class U> bool operator==(const CComRef<T>& a, const U* p) noexcept {
    return a.Get() == p;
}
template <class T, class U> bool operator!=(const CComRef<T>& a, const U* p) noexcept {
    return !(a == p);
}
template <class T, class U> bool operator==(const U* p, const CComRef<T>& a) noexcept {
    return a.Get() == p;
}
template <class T, class U> bool operator!=(const U* p, const CComRef<T>& a) noexcept {
    return !(a == p);
}
template <class T> bool operator==(const CComRef<T>& a, std::nullptr_t) noexcept {
    return !a;
}
template <class T> bool operator!=(const CComRef<T>& a, std::nullptr_t) noexcept {
    return static_cast<bool>(a);
}
template <class T> bool operator==(std::nullptr_t, const CComRef<T>& a) noexcept {
    return !a;
}
template <class T> bool operator!=(std::nullptr_t, const CComRef<T>& a) noexcept {
    return static_cast<bool>(a);
}
// An order for keys of sorted containers.
template <class T, class U> bool operator<(const CComRef<T>& a, const CComRef<U>& b) noexcept {
    return a.Get() < b.Get();
}
