/*
 * Replaces a module's kernel32 import slots with forwarders that add one to a shared counter and
 * then call the saved original. InstallKernelCallCounter must run first, since it fills in the
 * original pointers the forwarders call through. Only calls made through the patched module's own
 * import table are counted; other modules keep their own tables. KernelCalls and ResetKernelCalls
 * then read and clear the counters around a measured run.
 */
#include "wine/import_counter.h"

#include <cstring>

namespace WineBench {
namespace {

// Indexed by the KernelCall value, so kKernelCallKinds must grow with the enum.
volatile LONG g_aCount[kKernelCallKinds];

// Each forwarder counts before it calls on, so a blocking wait is counted on entry and the
// original's last-error value reaches the caller untouched.
void Count(KernelCall kind) {
    InterlockedIncrement(&g_aCount[static_cast<int>(kind)]);
}

// The originals, taken from the import table as it was when patched.
decltype(&::WaitForSingleObject) g_pWaitForSingleObject;
decltype(&::WaitForSingleObjectEx) g_pWaitForSingleObjectEx;
decltype(&::WaitForMultipleObjects) g_pWaitForMultipleObjects;
decltype(&::WaitForMultipleObjectsEx) g_pWaitForMultipleObjectsEx;
decltype(&::SetEvent) g_pSetEvent;
decltype(&::ResetEvent) g_pResetEvent;
decltype(&::ReleaseSemaphore) g_pReleaseSemaphore;
decltype(&::ReleaseMutex) g_pReleaseMutex;
decltype(&::Sleep) g_pSleep;
decltype(&::SleepEx) g_pSleepEx;
decltype(&::EnterCriticalSection) g_pEnterCriticalSection;

// The signature and WINAPI convention must match the real function exactly, because already
// compiled callers jump here through the import slot.
DWORD WINAPI CountWaitForSingleObject(HANDLE h, DWORD ms) {
    Count(KernelCall::Wait);
    return g_pWaitForSingleObject(h, ms);
}
DWORD WINAPI CountWaitForSingleObjectEx(HANDLE h, DWORD ms, BOOL bAlertable) {
    Count(KernelCall::Wait);
    return g_pWaitForSingleObjectEx(h, ms, bAlertable);
}
// One call counts once, however many handles it waits for.
DWORD WINAPI CountWaitForMultipleObjects(DWORD n, const HANDLE* ph, BOOL bAll, DWORD ms) {
    Count(KernelCall::Wait);
    return g_pWaitForMultipleObjects(n, ph, bAll, ms);
}
DWORD WINAPI CountWaitForMultipleObjectsEx(DWORD n, const HANDLE* ph, BOOL bAll, DWORD ms,
                                           BOOL bAlertable) {
    Count(KernelCall::Wait);
    return g_pWaitForMultipleObjectsEx(n, ph, bAll, ms, bAlertable);
}
BOOL WINAPI CountSetEvent(HANDLE h) {
    Count(KernelCall::Signal);
    return g_pSetEvent(h);
}
BOOL WINAPI CountResetEvent(HANDLE h) {
    Count(KernelCall::Signal);
    return g_pResetEvent(h);
}
BOOL WINAPI CountReleaseSemaphore(HANDLE h, LONG n, LPLONG pPrevious) {
    Count(KernelCall::Signal);
    return g_pReleaseSemaphore(h, n, pPrevious);
}
BOOL WINAPI CountReleaseMutex(HANDLE h) {
    Count(KernelCall::Signal);
    return g_pReleaseMutex(h);
}
void WINAPI CountSleep(DWORD ms) {
    Count(KernelCall::Sleep);
    g_pSleep(ms);
}
DWORD WINAPI CountSleepEx(DWORD ms, BOOL bAlertable) {
    Count(KernelCall::Sleep);
    return g_pSleepEx(ms, bAlertable);
}
// Counts every entry, contended or not, so this figure is an upper bound on the entries that had
// to wait.
void WINAPI CountEnterCriticalSection(LPCRITICAL_SECTION pcs) {
    Count(KernelCall::Critical);
    g_pEnterCriticalSection(pcs);
}

// Untyped pointers let functions of different signatures share one table; ppfnOriginal is the
// address of the matching g_p variable.
struct Forwarder {
    const char* name;
    void* pfnCounting;
    void** ppfnOriginal;
};

// F is deduced from both arguments, so a forwarder paired with an original of another type does
// not compile.
template <class F> Forwarder Make(const char* name, F pfnCounting, F* ppfnOriginal) {
    return {name, reinterpret_cast<void*>(pfnCounting), reinterpret_cast<void**>(ppfnOriginal)};
}

} // namespace

// Walks the import descriptors of the loaded image, and for each named kernel32 import found in
// the table saves the slot's address and puts the forwarder there. Call it once per module: a
// second pass would save the forwarder as its own original, and it would then call itself without
// end.
int InstallKernelCallCounter(HMODULE hModule) {
    const Forwarder aForwarders[] = {
        Make("WaitForSingleObject", &CountWaitForSingleObject, &g_pWaitForSingleObject),
        Make("WaitForSingleObjectEx", &CountWaitForSingleObjectEx, &g_pWaitForSingleObjectEx),
        Make("WaitForMultipleObjects", &CountWaitForMultipleObjects, &g_pWaitForMultipleObjects),
        Make("WaitForMultipleObjectsEx", &CountWaitForMultipleObjectsEx,
             &g_pWaitForMultipleObjectsEx),
        Make("SetEvent", &CountSetEvent, &g_pSetEvent),
        Make("ResetEvent", &CountResetEvent, &g_pResetEvent),
        Make("ReleaseSemaphore", &CountReleaseSemaphore, &g_pReleaseSemaphore),
        Make("ReleaseMutex", &CountReleaseMutex, &g_pReleaseMutex),
        Make("Sleep", &CountSleep, &g_pSleep),
        Make("SleepEx", &CountSleepEx, &g_pSleepEx),
        Make("EnterCriticalSection", &CountEnterCriticalSection, &g_pEnterCriticalSection),
    };
    // A module handle is the image's load address, so every relative address in the headers is
    // added to it.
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
    // The descriptor array has no count; an entry with a zero Name ends it.
    for (auto* pDesc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress);
         pDesc->Name != 0; ++pDesc) {
        // DLL names are compared without case, as import tables spell them differently.
        if (_stricmp(reinterpret_cast<const char*>(pBase + pDesc->Name), "KERNEL32.dll") != 0) {
            continue;
        }
        // The names come from the lookup table (the import table itself
        // holds addresses once the module is bound).
        const DWORD rvaNames =
            pDesc->OriginalFirstThunk != 0 ? pDesc->OriginalFirstThunk : pDesc->FirstThunk;
        auto* pName = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + rvaNames);
        auto* pSlot = reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pDesc->FirstThunk);
        // The two arrays run in parallel: the name at index i belongs to the address slot at index
        // i, so both pointers must advance together, also past skipped entries.
        for (; pName->u1.AddressOfData != 0; ++pName, ++pSlot) {
            // An import by ordinal carries a number in place of a name's address, so it must be
            // skipped before that field is followed.
            if (IMAGE_SNAP_BY_ORDINAL(pName->u1.Ordinal)) {
                continue;
            }
            const auto* pByName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pBase + pName->u1.AddressOfData);
            for (const Forwarder& f : aForwarders) {
                if (std::strcmp(reinterpret_cast<const char*>(pByName->Name), f.name) != 0) {
                    continue;
                }
                DWORD dwOld = 0;
                // Import slots may lie in read-only pages. If the page cannot be made writable,
                // this slot stays as it was, is not counted as patched, and the walk goes on.
                if (!VirtualProtect(&pSlot->u1.Function, sizeof pSlot->u1.Function, PAGE_READWRITE,
                                    &dwOld)) {
                    break;
                }
                *f.ppfnOriginal = reinterpret_cast<void*>(pSlot->u1.Function);
                // Done only after the original is saved, since a call through the new slot needs
                // that pointer at once.
                pSlot->u1.Function = reinterpret_cast<ULONG_PTR>(f.pfnCounting);
                VirtualProtect(&pSlot->u1.Function, sizeof pSlot->u1.Function, dwOld, &dwOld);
                ++cPatched;
                break;
            }
        }
    }
    return cPatched;
}

LONG KernelCalls(KernelCall kind) {
    // Exchanging 0 for 0 never changes the value; it is an atomic read.
    return InterlockedCompareExchange(&g_aCount[static_cast<int>(kind)], 0, 0);
}

void ResetKernelCalls() {
    // The counters are cleared one after another, not as a single snapshot, so reset them while
    // the module is quiet if the kinds are to be compared.
    for (volatile LONG& c : g_aCount) {
        InterlockedExchange(&c, 0);
    }
}

} // namespace WineBench
