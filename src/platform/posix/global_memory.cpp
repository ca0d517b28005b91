// Global memory blocks. Each block is a header followed by the data. A fixed
// block's handle is its data pointer; a moveable block's handle is the
// header's address, which is never a data pointer. The data never moves.
// A registry under one lock maps handles and data pointers to blocks, so a
// stale or foreign handle is rejected instead of touched.
#include <windows.h>

#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "hooks.h"
#include "kv_posix_hooks.h"

namespace {

struct alignas(16) BlockHeader {
    SIZE_T size;
    UINT flags;
    LONG lockCount; // moveable blocks only
    HGLOBAL handle;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<HGLOBAL, BlockHeader*> byHandle;   // lock
    std::unordered_map<const void*, BlockHeader*> byData; // lock
};

Registry& Blocks() {
    static Registry registry;
    return registry;
}

BYTE* DataOf(BlockHeader* header) {
    return reinterpret_cast<BYTE*>(header + 1);
}

// Under the registry lock.
BlockHeader* FindByHandle(HGLOBAL hMem) {
    auto& map = Blocks().byHandle;
    const auto it = map.find(hMem);
    return it == map.end() ? nullptr : it->second;
}

bool IsMoveable(const BlockHeader* header) {
    return (header->flags & GMEM_MOVEABLE) != 0;
}

} // namespace

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    kv_posix::Hooks().globalAllocCalls.fetch_add(1);
    if (kv_posix::TakeFailure(kv_posix::Hooks().failGlobalAllocs) ||
        dwBytes > SIZE_MAX - sizeof(BlockHeader)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + dwBytes));
    if (header == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    header->size = dwBytes;
    header->flags = uFlags;
    header->lockCount = 0;
    header->handle = IsMoveable(header) ? static_cast<HGLOBAL>(header) : DataOf(header);
    if ((uFlags & GMEM_ZEROINIT) != 0) {
        std::memset(DataOf(header), 0, dwBytes);
    }
    std::lock_guard<std::mutex> guard(Blocks().lock);
    Blocks().byHandle.emplace(header->handle, header);
    Blocks().byData.emplace(DataOf(header), header);
    return header->handle;
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    BlockHeader* header = FindByHandle(hMem);
    if (header == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (IsMoveable(header)) {
        ++header->lockCount;
    }
    return DataOf(header);
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    BlockHeader* header = FindByHandle(hMem);
    if (header == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!IsMoveable(header)) {
        return TRUE; // a fixed block has no lock count
    }
    if (header->lockCount == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--header->lockCount == 0) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID pMem) {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    const auto it = Blocks().byData.find(pMem);
    if (it != Blocks().byData.end()) {
        return it->second->handle;
    }
    if (FindByHandle(const_cast<LPVOID>(pMem)) != nullptr) {
        return const_cast<LPVOID>(pMem);
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    if (hMem == nullptr) {
        return nullptr;
    }
    BlockHeader* header = nullptr;
    {
        std::lock_guard<std::mutex> guard(Blocks().lock);
        header = FindByHandle(hMem);
        if (header == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return hMem;
        }
        Blocks().byHandle.erase(hMem);
        Blocks().byData.erase(DataOf(header));
    }
    std::free(header);
    return nullptr;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    BlockHeader* header = FindByHandle(hMem);
    if (header == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return header->size;
}

LONG KvHookLiveGlobalBlocks() {
    std::lock_guard<std::mutex> guard(Blocks().lock);
    return static_cast<LONG>(Blocks().byHandle.size());
}
