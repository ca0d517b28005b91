// COM services: apartments per thread, task memory, object creation.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <new>

#include <dshow.h>

#include "hooks.h"
#include "mem_allocator.h"

namespace {

// Per thread: how often COM was initialised, and in which apartment kind.
struct Apartment {
    // Initialisations that CoUninitialize has not yet undone; kind has a meaning only while this
    // is above zero.
    LONG count = 0;
    DWORD kind = COINIT_MULTITHREADED;
};
thread_local Apartment t_apartment;

// Threads now in the multithreaded apartment; while there is one, every
// thread may create objects (as the implicit multithreaded apartment allows).
std::atomic<LONG> g_mtaThreads{0};

// A thread that never initialised COM itself still passes while some other thread is in the
// multithreaded apartment.
bool ComUsableHere() {
    return t_apartment.count > 0 || g_mtaThreads.load() > 0;
}

} // namespace

STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved != nullptr) {
        return E_INVALIDARG;
    }
    // Only the apartment bit decides the kind; other flags are ignored. COINIT_MULTITHREADED is
    // zero, so a clear bit compares equal to it.
    const DWORD kind = dwCoInit & COINIT_APARTMENTTHREADED;
    Apartment& apartment = t_apartment;
    if (apartment.count > 0) {
        // The refusal leaves the count as it was, so the caller must not balance it with
        // CoUninitialize. The S_FALSE below does need balancing.
        if (apartment.kind != kind) {
            return RPC_E_CHANGED_MODE;
        }
        ++apartment.count;
        return S_FALSE;
    }
    apartment.count = 1;
    apartment.kind = kind;
    // Reached only on a thread's first initialisation, so nested calls count the thread once;
    // CoUninitialize takes it off when the count is back at zero.
    if (kind == COINIT_MULTITHREADED) {
        g_mtaThreads.fetch_add(1);
    }
    return S_OK;
}

STDAPI CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

STDAPI_(void) CoUninitialize(void) {
    Apartment& apartment = t_apartment;
    // A surplus call is ignored, which keeps the count from going negative.
    if (apartment.count == 0) {
        return;
    }
    if (--apartment.count == 0 && apartment.kind == COINIT_MULTITHREADED) {
        g_mtaThreads.fetch_sub(1);
    }
}

STDAPI_(LPVOID) CoTaskMemAlloc(SIZE_T cb) {
    kv_posix::Hooks().taskMemAllocCalls.fetch_add(1);
    // The call was counted first, so attempts that are made to fail show up in the count too.
    if (kv_posix::TakeFailure(kv_posix::Hooks().failTaskMemAllocs)) {
        return nullptr;
    }
    // malloc(0) may return null, which a caller would take for lack of memory; one byte gives a
    // real pointer.
    return std::malloc(cb != 0 ? cb : 1);
}

// A null pointer allocates; a zero size frees and returns NULL.
STDAPI_(LPVOID) CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (pv != nullptr && cb == 0) {
        std::free(pv);
        return nullptr;
    }
    kv_posix::Hooks().taskMemAllocCalls.fetch_add(1);
    // A failure here leaves pv allocated and still the caller's, just as a failed realloc does.
    if (kv_posix::TakeFailure(kv_posix::Hooks().failTaskMemAllocs)) {
        return nullptr;
    }
    return std::realloc(pv, cb != 0 ? cb : 1);
}

STDAPI_(void) CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

STDAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                        LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!ComUsableHere()) {
        return CO_E_NOTINITIALIZED;
    }
    if (rclsid != CLSID_MemoryAllocator || (dwClsContext & CLSCTX_INPROC_SERVER) == 0) {
        return REGDB_E_CLASSNOTREG;
    }
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    auto* allocator = new (std::nothrow) kv_posix::CKvPosixAllocator();
    if (allocator == nullptr) {
        return E_OUTOFMEMORY;
    }
    // On success the caller keeps the reference that QueryInterface added, and the Release gives
    // up the one from creation.
    const HRESULT hr = allocator->QueryInterface(riid, ppv);
    allocator->Release();
    return hr;
}

STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    constexpr int kChars = 39; // with the terminator
    // 38 characters for the braces, digits and hyphens plus the terminator; a smaller buffer is
    // left untouched and yields 0.
    if (lpsz == nullptr || cchMax < kChars) {
        return 0;
    }
    std::swprintf(lpsz, static_cast<size_t>(cchMax),
                  L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", rguid.Data1, rguid.Data2,
                  rguid.Data3, rguid.Data4[0], rguid.Data4[1], rguid.Data4[2], rguid.Data4[3],
                  rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    return kChars;
}
