// COM services: apartment initialisation, object creation, task memory.
#include "platform/com_apartment.h"
#include "platform/platform.h"

#include <kv_posix_hooks.h>

#include <thread>

#include <gtest/gtest.h>

#include "support/watchdog.h"

namespace {

// Runs `body` on a new thread, which starts outside any apartment.
template <class F> void OnFreshThread(F body) {
    // Joining before returning keeps a body's by-reference captures valid and makes successive
    // calls run strictly one after another.
    std::thread thread(body);
    thread.join();
}

TEST(Com, InitialisationIsCountedPerThreadAndKeepsItsKind) {
    CWatchdog watchdog;
    OnFreshThread([] {
        // The extra flag does not affect the apartment's kind, so the next call without it still
        // gets S_FALSE rather than a mode error.
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE));
        EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        EXPECT_EQ(RPC_E_CHANGED_MODE, CoInitialize(nullptr));
        // Two calls balance the S_OK and the S_FALSE above, which both count. The two refusals
        // with RPC_E_CHANGED_MODE took nothing and must not be paired with a CoUninitialize.
        CoUninitialize();
        CoUninitialize();
        // Fully uninitialised: the other kind is now allowed.
        EXPECT_EQ(S_OK, CoInitialize(nullptr));
        CoUninitialize();
        // The first parameter is reserved and must be null. The thread is outside any apartment at
        // this point, so the error comes from the argument and not from a change of mode, and
        // there is nothing to undo.
        EXPECT_EQ(E_INVALIDARG, CoInitializeEx(reinterpret_cast<LPVOID>(1), 0));
    });
    // Another thread's initialisation is its own.
    OnFreshThread([] {
        EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        CoUninitialize();
    });
}

// The scope takes one initialisation and gives back exactly that one: after
// it the thread is in the apartment it was in before (or in none).
struct ApartmentCase {
    const char* name;
    DWORD dwOuter; // the thread's own initialisation before the scope; ~0u: none
    DWORD dwScope;
    // What the scope's own initialisation returned.
    HRESULT hrResult;
    // Differs from hrResult only for RPC_E_CHANGED_MODE, which becomes S_OK: the thread is in an
    // apartment already, if of the other kind, and can make COM calls.
    HRESULT hrForCalls;
};

TEST(Com, ApartmentScopeUndoesOnlyItsOwnInitialisation) {
    CWatchdog watchdog;
    // Zero could not stand for "none", since COINIT_MULTITHREADED is itself 0.
    const DWORD kNone = ~0u;
    const ApartmentCase table[] = {
        {"fresh thread, multithreaded", kNone, COINIT_MULTITHREADED, S_OK, S_OK},
        {"fresh thread, single-threaded", kNone, COINIT_APARTMENTTHREADED, S_OK, S_OK},
        {"already multithreaded", COINIT_MULTITHREADED, COINIT_MULTITHREADED, S_FALSE, S_FALSE},
        {"already single-threaded", COINIT_APARTMENTTHREADED, COINIT_APARTMENTTHREADED, S_FALSE,
         S_FALSE},
        {"multithreaded, asks single-threaded", COINIT_MULTITHREADED, COINIT_APARTMENTTHREADED,
         RPC_E_CHANGED_MODE, S_OK},
        {"single-threaded, asks multithreaded", COINIT_APARTMENTTHREADED, COINIT_MULTITHREADED,
         RPC_E_CHANGED_MODE, S_OK},
    };
    for (const ApartmentCase& row : table) {
        SCOPED_TRACE(row.name);
        // A new thread for each row, so no apartment state carries over from the row before.
        OnFreshThread([&] {
            if (row.dwOuter != kNone) {
                ASSERT_EQ(S_OK, CoInitializeEx(nullptr, row.dwOuter));
            }
            {
                // The inner block ends the scope before the checks below, which look at what its
                // destructor left behind.
                CComApartmentScope com(row.dwScope);
                EXPECT_EQ(row.hrResult, com.Result());
                EXPECT_EQ(row.hrForCalls, com.ResultForCalls());
            }
            if (row.dwOuter == kNone) {
                // Fully uninitialised: either kind may come next.
                const DWORD dwOther = row.dwScope == COINIT_MULTITHREADED ? COINIT_APARTMENTTHREADED
                                                                          : COINIT_MULTITHREADED;
                // S_OK for the opposite kind proves that nothing is left; a remaining
                // initialisation would give RPC_E_CHANGED_MODE.
                EXPECT_EQ(S_OK, CoInitializeEx(nullptr, dwOther));
            } else {
                // The thread's own initialisation is still there, of its kind.
                EXPECT_EQ(S_FALSE, CoInitializeEx(nullptr, row.dwOuter));
                CoUninitialize();
            }
            // Gives back the opposite-kind initialisation made just above or, in the other branch,
            // the thread's outer one.
            CoUninitialize();
        });
    }
}

TEST(Com, CreationNeedsAnApartmentHereOrAMultithreadedOneAnywhere) {
    CWatchdog watchdog;
    auto tryCreate = [] {
        // Starts as a junk value, so the failure branch can tell that CoCreateInstance cleared the
        // pointer.
        IMemAllocator* pAllocator = reinterpret_cast<IMemAllocator*>(0x1);
        const HRESULT hr =
            CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMemAllocator, reinterpret_cast<void**>(&pAllocator));
        if (SUCCEEDED(hr)) {
            // A result of 0 shows that creation handed out exactly one reference.
            EXPECT_EQ(0u, pAllocator->Release());
        } else {
            EXPECT_EQ(nullptr, pAllocator);
        }
        return hr;
    };
    // Holds only while no thread of the process is in a multithreaded apartment, so this has to
    // run before the test thread enters one.
    OnFreshThread([&] { EXPECT_EQ(CO_E_NOTINITIALIZED, tryCreate()); });
    OnFreshThread([&] {
        CoInitialize(nullptr); // a single-threaded apartment serves its own thread
        EXPECT_EQ(S_OK, tryCreate());
        CoUninitialize();
    });
    // The test thread's multithreaded apartment now serves threads that never initialised COM
    // themselves, which is why the next creation succeeds without a CoInitialize of its own.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    OnFreshThread([&] { EXPECT_EQ(S_OK, tryCreate()); });
    // Ends the multithreaded apartment with its last member, so a fresh thread is refused again.
    CoUninitialize();
    OnFreshThread([&] { EXPECT_EQ(CO_E_NOTINITIALIZED, tryCreate()); });
}

struct CreateCase {
    const CLSID* clsid;
    // When true, a non-null outer object is passed, which the allocator must refuse.
    bool aggregate;
    DWORD context;
    const IID* iid;
    HRESULT expected;
};

TEST(Com, CoCreateInstanceServesTheMemoryAllocatorOnly) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const CLSID unknownClass = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // CLSCTX_ALL succeeds because it includes the in-process bit; CLSCTX_LOCAL_SERVER alone does
    // not, so the same class then counts as not registered.
    const CreateCase table[] = {
        {&CLSID_MemoryAllocator, false, CLSCTX_INPROC_SERVER, &IID_IMemAllocator, S_OK},
        {&CLSID_MemoryAllocator, false, CLSCTX_ALL, &IID_IUnknown, S_OK},
        {&CLSID_MemoryAllocator, false, CLSCTX_INPROC_SERVER, &IID_IMediaSample, E_NOINTERFACE},
        {&CLSID_MemoryAllocator, true, CLSCTX_INPROC_SERVER, &IID_IUnknown, CLASS_E_NOAGGREGATION},
        {&CLSID_MemoryAllocator, false, CLSCTX_LOCAL_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {&unknownClass, false, CLSCTX_INPROC_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
        {&GUID_NULL, false, CLSCTX_INPROC_SERVER, &IID_IUnknown, REGDB_E_CLASSNOTREG},
    };
    // Checks compare against this baseline, so allocators alive before the test do not disturb
    // them.
    const LONG liveBefore = KvHookLiveAllocators();
    IUnknown* outer = reinterpret_cast<IUnknown*>(0x10); // never called
    for (const CreateCase& row : table) {
        void* pv = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(row.expected, CoCreateInstance(*row.clsid, row.aggregate ? outer : nullptr,
                                                 row.context, *row.iid, &pv));
        if (row.expected == S_OK) {
            ASSERT_NE(nullptr, pv);
            EXPECT_EQ(liveBefore + 1, KvHookLiveAllocators());
            // The cast holds whichever interface was asked for, as every COM interface starts with
            // the methods of IUnknown.
            EXPECT_EQ(0u, static_cast<IUnknown*>(pv)->Release());
        } else {
            EXPECT_EQ(nullptr, pv);
        }
        // Covers the failing rows too: an allocator made and then refused for its interface, as
        // with IID_IMediaSample, must not stay alive.
        EXPECT_EQ(liveBefore, KvHookLiveAllocators());
    }
    EXPECT_EQ(E_POINTER, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IUnknown, nullptr));
    CoUninitialize();
}

TEST(Com, TaskMemoryReallocKeepsContentsAndZeroFrees) {
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(4));
    ASSERT_NE(nullptr, p);
    // Four bytes take in the terminating zero, which the string comparison after the reallocation
    // relies on.
    std::memcpy(p, "abc", 4);
    p = static_cast<BYTE*>(CoTaskMemRealloc(p, 4096));
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("abc", reinterpret_cast<char*>(p));
    EXPECT_EQ(nullptr, CoTaskMemRealloc(p, 0)); // frees p
    // With a null block, reallocation acts as a plain allocation.
    p = static_cast<BYTE*>(CoTaskMemRealloc(nullptr, 8));
    EXPECT_NE(nullptr, p);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
    // A zero-byte request still yields a real block, and it must be freed like any other.
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(nullptr, empty);
    CoTaskMemFree(empty);
}

TEST(Com, TaskMemoryHookFailsAndCounts) {
    const LONG callsBefore = KvHookTaskMemAllocCalls();
    // Arms one failure only: the first allocation fails and the second succeeds.
    KvHookFailNextTaskMemAllocs(1);
    EXPECT_EQ(nullptr, CoTaskMemAlloc(16));
    void* p = CoTaskMemAlloc(16);
    EXPECT_NE(nullptr, p);
    KvHookFailNextTaskMemAllocs(1);
    EXPECT_EQ(nullptr, CoTaskMemRealloc(p, 32)); // p stays valid
    CoTaskMemFree(p);
    // Failed calls count as well: the refused allocation, the successful one and the refused
    // reallocation make 3. Freeing adds nothing.
    EXPECT_EQ(callsBefore + 3, KvHookTaskMemAllocCalls());
}

} // namespace
