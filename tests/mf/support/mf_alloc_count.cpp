/*
 * Counts sample and buffer creation by swapping addresses in a module's import tables. Install
 * walks the ordinary and the delay-load imports of mfplat.dll and gives each table to PatchTable,
 * which saves the real address and writes in a counting forwarder. From then on the module's calls
 * raise one shared counter and pass on to the real function. The counter and the saved addresses
 * are global, so the modules patched in one process add to the same total. ModuleOf finds the
 * module to patch from one of its objects.
 */
#include "mf/support/mf_alloc_count.h"

#include <mfapi.h>

#include <cstring>

namespace MfAllocCount {
namespace {

volatile LONG g_cMade;

// These are null until PatchTable fills them, and a forwarder can be reached only through a slot
// patched after that.
decltype(&::MFCreateSample) g_pCreateSample;
decltype(&::MFCreateMemoryBuffer) g_pCreateMemoryBuffer;
decltype(&::MFCreateAlignedMemoryBuffer) g_pCreateAlignedMemoryBuffer;

HRESULT WINAPI CountCreateSample(IMFSample** ppSample) {
    // The call is counted before it is passed on, so a creation that fails counts too.
    InterlockedIncrement(&g_cMade);
    return g_pCreateSample(ppSample);
}

HRESULT WINAPI CountCreateMemoryBuffer(DWORD cbMax, IMFMediaBuffer** ppBuffer) {
    InterlockedIncrement(&g_cMade);
    return g_pCreateMemoryBuffer(cbMax, ppBuffer);
}

HRESULT WINAPI CountCreateAlignedMemoryBuffer(DWORD cbMax, DWORD fAlign,
                                              IMFMediaBuffer** ppBuffer) {
    InterlockedIncrement(&g_cMade);
    return g_pCreateAlignedMemoryBuffer(cbMax, fAlign, ppBuffer);
}

// One row for each replaced function: the import name to look for, the address to write into the
// slot, and where to keep the address that was there. Plain pointers let functions of different
// signatures share one table.
struct Forwarder {
    const char* name;
    void* pfnCounting;
    void** ppfnOriginal;
};

// F is deduced from both arguments, so a forwarder whose signature differs from the saved
// pointer's does not compile. After this the types are gone.
template <class F> Forwarder Make(const char* name, F pfnCounting, F* ppfnOriginal) {
    return {name, reinterpret_cast<void*>(pfnCounting), reinterpret_cast<void**>(ppfnOriginal)};
}

const Forwarder g_aForwarders[] = {
    Make("MFCreateSample", &CountCreateSample, &g_pCreateSample),
    Make("MFCreateMemoryBuffer", &CountCreateMemoryBuffer, &g_pCreateMemoryBuffer),
    Make("MFCreateAlignedMemoryBuffer", &CountCreateAlignedMemoryBuffer,
         &g_pCreateAlignedMemoryBuffer),
};

} // namespace

namespace {

// Points one table's entries named as a forwarder at it. pNames is the
// lookup table, pSlots the addresses; bDelayed: a delay-loaded table, whose
// slots may still hold the loader's thunk (which would write the real
// address back over the forwarder on its first call), so the original is
// taken from mfplat.dll itself.
int PatchTable(BYTE* pBase, IMAGE_THUNK_DATA* pName, IMAGE_THUNK_DATA* pSlot, bool bDelayed) {
    int cPatched = 0;
    // The two tables run in parallel, entry for entry, and a zero in the name table ends both.
    for (; pName->u1.AddressOfData != 0; ++pName, ++pSlot) {
        // An import by ordinal carries no name to compare.
        if (IMAGE_SNAP_BY_ORDINAL(pName->u1.Ordinal)) {
            continue;
        }
        const auto* pByName =
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(pBase + pName->u1.AddressOfData);
        const char* pszName = reinterpret_cast<const char*>(pByName->Name);
        for (const Forwarder& f : g_aForwarders) {
            if (std::strcmp(pszName, f.name) != 0) {
                continue;
            }
            // Saving the slot's address again would store the forwarder as its own original, and
            // the first call would then recurse without end. The entry still counts as patched in
            // the result.
            if (reinterpret_cast<void*>(pSlot->u1.Function) == f.pfnCounting) {
                ++cPatched; // patched before
                break;
            }
            void* pfnOriginal = reinterpret_cast<void*>(pSlot->u1.Function);
            if (bDelayed) {
                pfnOriginal =
                    reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"mfplat.dll"), pszName));
                if (pfnOriginal == nullptr) {
                    break;
                }
            }
            DWORD dwOld = 0;
            // Import slots can lie on read-only pages once the module is loaded, so the page is
            // opened for the write and its old protection put back after it.
            if (!VirtualProtect(&pSlot->u1.Function, sizeof pSlot->u1.Function, PAGE_READWRITE,
                                &dwOld)) {
                break;
            }
            *f.ppfnOriginal = pfnOriginal;
            // The original is stored before the slot is switched, because a call may come through
            // the slot as soon as it holds the forwarder.
            pSlot->u1.Function = reinterpret_cast<ULONG_PTR>(f.pfnCounting);
            VirtualProtect(&pSlot->u1.Function, sizeof pSlot->u1.Function, dwOld, &dwOld);
            ++cPatched;
            break;
        }
    }
    return cPatched;
}

} // namespace

int Install(HMODULE hModule) {
    // A module handle is the address its image is loaded at, so offsets in the headers can be
    // added to it directly.
    BYTE* pBase = reinterpret_cast<BYTE*>(hModule);
    if (pBase == nullptr) {
        return 0;
    }
    const auto* pDos = reinterpret_cast<const IMAGE_DOS_HEADER*>(pBase);
    if (pDos->e_magic != IMAGE_DOS_SIGNATURE) {
        return 0;
    }
    const auto* pNt = reinterpret_cast<const IMAGE_NT_HEADERS*>(pBase + pDos->e_lfanew);
    int cPatched = 0;
    const IMAGE_DATA_DIRECTORY& dir =
        pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // A directory address of 0 means the module has no import table. The loop condition tests it
    // before touching the first descriptor, and a descriptor without a name ends the list.
    for (auto* pDesc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(pBase + dir.VirtualAddress);
         dir.VirtualAddress != 0 && pDesc->Name != 0; ++pDesc) {
        if (_stricmp(reinterpret_cast<const char*>(pBase + pDesc->Name), "mfplat.dll") != 0) {
            continue;
        }
        // The names come from the lookup table (the import table itself
        // holds addresses once the module is bound).
        const DWORD rvaNames =
            pDesc->OriginalFirstThunk != 0 ? pDesc->OriginalFirstThunk : pDesc->FirstThunk;
        cPatched +=
            PatchTable(pBase, reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + rvaNames),
                       reinterpret_cast<IMAGE_THUNK_DATA*>(pBase + pDesc->FirstThunk), false);
    }
    // Wine's own modules load mfplat.dll on first use. The table's fields
    // are offsets in the image, or addresses in the old form.
    const IMAGE_DATA_DIRECTORY& delayed =
        pNt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    for (auto* pDesc =
             reinterpret_cast<IMAGE_DELAYLOAD_DESCRIPTOR*>(pBase + delayed.VirtualAddress);
         delayed.VirtualAddress != 0 && pDesc->DllNameRVA != 0; ++pDesc) {
        // With the lowest attribute bit set the fields are offsets from the image. Otherwise the
        // base is null, and adding a field to it yields the field's own address. The names inside
        // the table follow the same form, so PatchTable gets pFrom and not pBase.
        BYTE* pFrom = (pDesc->Attributes.AllAttributes & 1) != 0 ? pBase : nullptr;
        if (_stricmp(reinterpret_cast<const char*>(pFrom + pDesc->DllNameRVA), "mfplat.dll") != 0) {
            continue;
        }
        cPatched += PatchTable(
            pFrom, reinterpret_cast<IMAGE_THUNK_DATA*>(pFrom + pDesc->ImportNameTableRVA),
            reinterpret_cast<IMAGE_THUNK_DATA*>(pFrom + pDesc->ImportAddressTableRVA), true);
    }
    return cPatched;
}

HMODULE ModuleOf(IUnknown* pObject) {
    HMODULE hModule = nullptr;
    // The first read gives the object's method table, the second that table's first entry, which
    // for a COM object is QueryInterface. An object that wraps another leads to the wrapper's
    // module.
    const void* pMethod = *reinterpret_cast<void* const*>(*reinterpret_cast<void* const*>(pObject));
    // The reference count is left as it is, so the caller must not free the handle, and it holds
    // only while the module stays loaded.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(pMethod), &hModule)) {
        return nullptr;
    }
    return hModule;
}

LONG Made() {
    // Exchanging 0 for 0 changes nothing and returns the current value, which makes it an atomic
    // read.
    return InterlockedCompareExchange(&g_cMade, 0, 0);
}

void Reset() {
    InterlockedExchange(&g_cMade, 0);
}

} // namespace MfAllocCount
