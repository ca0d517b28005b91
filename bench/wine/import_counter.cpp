/*
 * Redirects a module's by-name kernel32 imports to forwarders that count each call by kind and
 * then pass it on. One macro list defines a forwarder and a saved original pointer for each
 * function, and a table ties both to the import's name. Installing walks the module's import
 * descriptors in memory, saves each matching address and overwrites its slot. Install before
 * reading counts, and only once per module, because a second pass would save the forwarder as its
 * own original and its calls would recurse. The counters are shared by all patched modules.
 */
#include "wine/import_counter.h"

#include <cstring>

namespace WineBench {
namespace {

// Indexed by the numeric value of KernelCall, so kKernelCallKinds has to grow with that
// enumeration.
volatile LONG g_aCount[kKernelCallKinds];

// Runs before the call is forwarded, so a wait that is still blocked is already counted, and
// nothing comes between the original's return and the caller's GetLastError.
void Count(KernelCall kind) {
    InterlockedIncrement(&g_aCount[static_cast<int>(kind)]);
}

// The originals, taken from the import table as it was when patched, and
// the counting forwarders, one per import (KV_COUNTED).
#define KV_COUNTED(kind, ret, name, params, args)                                                  \
    decltype(&::name) g_p##name;                                                                   \
    ret WINAPI Count##name params {                                                                \
        Count(KernelCall::kind);                                                                   \
        return g_p##name args;                                                                     \
    }

// Each line yields a pointer g_pX and a function CountX. The forwarder calls through the pointer
// rather than by name, because a call by name would come back to it if this module were itself
// patched. The pointer is null until a slot is patched, and the forwarder is reached through such
// a slot.
KV_COUNTED(Wait, DWORD, WaitForSingleObject, (HANDLE a, DWORD b), (a, b))
KV_COUNTED(Wait, DWORD, WaitForSingleObjectEx, (HANDLE a, DWORD b, BOOL c), (a, b, c))
KV_COUNTED(Wait, DWORD, WaitForMultipleObjects, (DWORD a, const HANDLE* b, BOOL c, DWORD d),
           (a, b, c, d))
KV_COUNTED(Wait, DWORD, WaitForMultipleObjectsEx,
           (DWORD a, const HANDLE* b, BOOL c, DWORD d, BOOL e), (a, b, c, d, e))
KV_COUNTED(Signal, BOOL, SetEvent, (HANDLE a), (a))
KV_COUNTED(Signal, BOOL, ResetEvent, (HANDLE a), (a))
KV_COUNTED(Signal, BOOL, ReleaseSemaphore, (HANDLE a, LONG b, LPLONG c), (a, b, c))
KV_COUNTED(Signal, BOOL, ReleaseMutex, (HANDLE a), (a))
KV_COUNTED(Sleep, void, Sleep, (DWORD a), (a))
KV_COUNTED(Sleep, DWORD, SleepEx, (DWORD a, BOOL b), (a, b))
KV_COUNTED(Critical, void, EnterCriticalSection, (LPCRITICAL_SECTION a), (a))
KV_COUNTED(Critical, void, LeaveCriticalSection, (LPCRITICAL_SECTION a), (a))
KV_COUNTED(Critical, BOOL, TryEnterCriticalSection, (LPCRITICAL_SECTION a), (a))
KV_COUNTED(Object, void, InitializeCriticalSection, (LPCRITICAL_SECTION a), (a))
KV_COUNTED(Object, void, DeleteCriticalSection, (LPCRITICAL_SECTION a), (a))
KV_COUNTED(Object, BOOL, CloseHandle, (HANDLE a), (a))
KV_COUNTED(Object, HANDLE, CreateEventA, (LPSECURITY_ATTRIBUTES a, BOOL b, BOOL c, LPCSTR d),
           (a, b, c, d))
KV_COUNTED(Object, HANDLE, CreateEventW, (LPSECURITY_ATTRIBUTES a, BOOL b, BOOL c, LPCWSTR d),
           (a, b, c, d))
KV_COUNTED(Object, HANDLE, CreateSemaphoreA, (LPSECURITY_ATTRIBUTES a, LONG b, LONG c, LPCSTR d),
           (a, b, c, d))
KV_COUNTED(Object, HANDLE, CreateSemaphoreW, (LPSECURITY_ATTRIBUTES a, LONG b, LONG c, LPCWSTR d),
           (a, b, c, d))
KV_COUNTED(Object, HANDLE, CreateMutexA, (LPSECURITY_ATTRIBUTES a, BOOL b, LPCSTR c), (a, b, c))
KV_COUNTED(Object, HANDLE, CreateMutexW, (LPSECURITY_ATTRIBUTES a, BOOL b, LPCWSTR c), (a, b, c))
KV_COUNTED(Object, HANDLE, CreateThread,
           (LPSECURITY_ATTRIBUTES a, SIZE_T b, LPTHREAD_START_ROUTINE c, LPVOID d, DWORD e,
            LPDWORD f),
           (a, b, c, d, e, f))
KV_COUNTED(Object, BOOL, DuplicateHandle,
           (HANDLE a, HANDLE b, HANDLE c, LPHANDLE d, DWORD e, BOOL f, DWORD g),
           (a, b, c, d, e, f, g))
KV_COUNTED(Object, DWORD, ResumeThread, (HANDLE a), (a))
KV_COUNTED(Object, DWORD, SuspendThread, (HANDLE a), (a))
KV_COUNTED(Object, BOOL, SetThreadPriority, (HANDLE a, int b), (a, b))
KV_COUNTED(Object, int, GetThreadPriority, (HANDLE a), (a))
KV_COUNTED(Object, BOOL, GetThreadContext, (HANDLE a, LPCONTEXT b), (a, b))
KV_COUNTED(Object, BOOL, SetThreadContext, (HANDLE a, const CONTEXT* b), (a, b))
KV_COUNTED(Object, BOOL, GetHandleInformation, (HANDLE a, LPDWORD b), (a, b))
KV_COUNTED(Object, HANDLE, OpenProcess, (DWORD a, BOOL b, DWORD c), (a, b, c))
#undef KV_COUNTED

struct Forwarder {
    const char* name;
    void* pfnCounting;
    // The address of the saved pointer, not its value, since this constant table is filled before
    // any original is known.
    void** ppfnOriginal;
};

// F is deduced from both arguments, so a forwarder whose signature or calling convention differs
// from the real function fails to compile here, before the casts erase the types.
template <class F> Forwarder Make(const char* name, F pfnCounting, F* ppfnOriginal) {
    return {name, reinterpret_cast<void*>(pfnCounting), reinterpret_cast<void**>(ppfnOriginal)};
}

// Every kernel32 import that waits, signals, sleeps, enters a critical
// section or makes, ends or changes a synchronisation object or thread.
#define KV_FORWARDER(name) Make(#name, &Count##name, &g_p##name)
// A function is counted only if it appears both here and in the list above. The names carry their
// A or W suffix because import tables hold the exported names, not the header macros.
const Forwarder g_aForwarders[] = {
    KV_FORWARDER(WaitForSingleObject),
    KV_FORWARDER(WaitForSingleObjectEx),
    KV_FORWARDER(WaitForMultipleObjects),
    KV_FORWARDER(WaitForMultipleObjectsEx),
    KV_FORWARDER(SetEvent),
    KV_FORWARDER(ResetEvent),
    KV_FORWARDER(ReleaseSemaphore),
    KV_FORWARDER(ReleaseMutex),
    KV_FORWARDER(Sleep),
    KV_FORWARDER(SleepEx),
    KV_FORWARDER(EnterCriticalSection),
    KV_FORWARDER(LeaveCriticalSection),
    KV_FORWARDER(TryEnterCriticalSection),
    KV_FORWARDER(InitializeCriticalSection),
    KV_FORWARDER(DeleteCriticalSection),
    KV_FORWARDER(CloseHandle),
    KV_FORWARDER(CreateEventA),
    KV_FORWARDER(CreateEventW),
    KV_FORWARDER(CreateSemaphoreA),
    KV_FORWARDER(CreateSemaphoreW),
    KV_FORWARDER(CreateMutexA),
    KV_FORWARDER(CreateMutexW),
    KV_FORWARDER(CreateThread),
    KV_FORWARDER(DuplicateHandle),
    KV_FORWARDER(ResumeThread),
    KV_FORWARDER(SuspendThread),
    KV_FORWARDER(SetThreadPriority),
    KV_FORWARDER(GetThreadPriority),
    KV_FORWARDER(GetThreadContext),
    KV_FORWARDER(SetThreadContext),
    KV_FORWARDER(GetHandleInformation),
    KV_FORWARDER(OpenProcess),
};
#undef KV_FORWARDER

} // namespace

// A module handle is the base address of its mapped image, so the relative addresses in its
// headers are simply added to it. A module importing just SetEvent and Sleep by name from kernel32
// gives 2.
int InstallKernelCallCounter(HMODULE hModule) {
    BYTE* pBase = reinterpret_cast<BYTE*>(hModule);
    if (pBase == nullptr) {
        return 0;
    }
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    if (pDos->e_magic != IMAGE_DOS_SIGNATURE) {
        return 0;
    }
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0) {
        return 0;
    }
    int cPatched = 0;
    for (auto* pDesc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress);
         pDesc->Name != 0; ++pDesc) {
        // Module names are compared without regard to case. Imports from other DLLs stay
        // uncounted, even if they offer the same functions.
        if (_stricmp(reinterpret_cast<const char*>(pBase + pDesc->Name), "KERNEL32.dll") != 0) {
            continue;
        }
        // The names come from the lookup table (the import table itself
        // holds addresses once the module is bound).
        const DWORD rvaNames =
            pDesc->OriginalFirstThunk != 0 ? pDesc->OriginalFirstThunk : pDesc->FirstThunk;
        auto* pName = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + rvaNames);
        auto* pSlot = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pDesc->FirstThunk);
        // The two tables run in parallel, entry i of one naming the function whose address is in
        // entry i of the other. Both pointers advance in the loop header so that a continue cannot
        // put them out of step.
        for (; pName->u1.AddressOfData != 0; ++pName, ++pSlot) {
            // An import by ordinal holds a number instead of the address of a name, so following
            // it as one would read unrelated memory.
            if (IMAGE_SNAP_BY_ORDINAL(pName->u1.Ordinal)) {
                continue;
            }
            const auto* pByName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pBase + pName->u1.AddressOfData);
            for (const Forwarder& f : g_aForwarders) {
                if (std::strcmp(reinterpret_cast<const char*>(pByName->Name), f.name) != 0) {
                    continue;
                }
                DWORD dwOld = 0;
                // The slots may lie in read-only pages. If the protection cannot be changed, this
                // import keeps its original address, is left out of the result, and the walk goes
                // on.
                if (!VirtualProtect(&pSlot->u1.Function, sizeof pSlot->u1.Function, PAGE_READWRITE,
                                    &dwOld)) {
                    break;
                }
                *f.ppfnOriginal = reinterpret_cast<void*>(pSlot->u1.Function);
                // Written after the original is saved, since the forwarder can be entered as soon
                // as the slot changes.
                pSlot->u1.Function = reinterpret_cast<ULONG_PTR>(f.pfnCounting);
                // Puts the former protection back. The last argument must be a valid pointer or
                // the call fails, so dwOld is reused for a value nobody needs.
                VirtualProtect(&pSlot->u1.Function, sizeof pSlot->u1.Function, dwOld, &dwOld);
                ++cPatched;
                break;
            }
        }
    }
    return cPatched;
}

// Exchanging 0 for 0 is an atomic read: a count of 7 is returned and stays 7.
LONG KernelCalls(KernelCall kind) {
    return InterlockedCompareExchange(&g_aCount[static_cast<int>(kind)], 0, 0);
}

// The kinds are cleared one after another, so calls made by running threads meanwhile may survive
// in one kind and be lost in another.
void ResetKernelCalls() {
    for (volatile LONG& c : g_aCount) {
        InterlockedExchange(&c, 0);
    }
}

} // namespace WineBench
