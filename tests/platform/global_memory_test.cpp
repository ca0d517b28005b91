// Global memory: fixed and moveable blocks, locks, handles and failures.
#include "platform/platform.h"

#include <kv_posix_hooks.h>

#include <gtest/gtest.h>

namespace {

// Exercises global memory blocks from allocation through locking to release, along with the errors
// reported for bad handles and forced failures. Each row of the first test pairs an allocation
// flag with two observable effects: whether the handle differs from the data pointer, and whether
// the bytes start at zero. Live-block and call counts come from the hooks and are compared with
// values taken at the start of a test. Results passed through the last error are read straight
// after the call, with the value set beforehand so that a stale one cannot match.
struct AllocCase {
    UINT flags;
    bool moveable;
    bool zeroed;
};

TEST(GlobalMemory, RoundTripForEachKindOfBlock) {
    const AllocCase table[] = {
        {GMEM_FIXED, false, false},
        {GPTR, false, true},
        {GMEM_MOVEABLE, true, false},
        {GHND, true, true},
    };
    const LONG liveBefore = KvHookLiveGlobalBlocks();
    for (const AllocCase& row : table) {
        SCOPED_TRACE(row.flags);
        HGLOBAL handle = GlobalAlloc(row.flags, 100);
        ASSERT_NE(nullptr, handle);
        EXPECT_EQ(100u, GlobalSize(handle));
        auto* data = static_cast<BYTE*>(GlobalLock(handle));
        ASSERT_NE(nullptr, data);
        // A fixed block's handle is its data pointer, while a moveable block has a handle distinct
        // from its memory. GlobalHandle must map the pointer back to the handle in both cases.
        EXPECT_EQ(row.moveable, data != handle);
        EXPECT_EQ(handle, GlobalHandle(data));
        if (row.zeroed) {
            for (int i = 0; i < 100; ++i) {
                ASSERT_EQ(0, data[i]) << i;
            }
        }
        std::memset(data, 0xA5, 100);
        // A second lock gives the same pointer: the block never moves.
        EXPECT_EQ(data, GlobalLock(handle));
        // Two locks are held here. The first unlock leaves one and returns TRUE. The second
        // reaches zero and returns FALSE with NO_ERROR, and the third returns FALSE with
        // ERROR_NOT_LOCKED, so only the last error tells success from failure.
        if (row.moveable) {
            EXPECT_TRUE(GlobalUnlock(handle)); // still locked once
            // Seeded with a non-zero code, so the NO_ERROR read below must have been written by
            // GlobalUnlock.
            SetLastError(ERROR_INVALID_FUNCTION);
            EXPECT_FALSE(GlobalUnlock(handle));
            EXPECT_EQ(static_cast<DWORD>(NO_ERROR), GetLastError());
            EXPECT_FALSE(GlobalUnlock(handle));
            EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_LOCKED), GetLastError());
        } else {
            // Fixed blocks keep no lock count, so unlocking reports TRUE however often they were
            // locked.
            EXPECT_TRUE(GlobalUnlock(handle));
        }
        EXPECT_EQ(liveBefore + 1, KvHookLiveGlobalBlocks());
        EXPECT_EQ(nullptr, GlobalFree(handle));
        EXPECT_EQ(liveBefore, KvHookLiveGlobalBlocks());
    }
}

TEST(GlobalMemory, ForeignAndFreedHandlesAreRejected) {
    int local = 0;
    HGLOBAL freed = GlobalAlloc(GHND, 8);
    GlobalFree(freed);
    // One address never came from GlobalAlloc and the other no longer belongs to a block. Both are
    // passed as plain values and must be recognised as invalid without being read as blocks.
    HGLOBAL bogus[] = {&local, freed};
    for (HGLOBAL h : bogus) {
        SetLastError(0);
        EXPECT_EQ(nullptr, GlobalLock(h));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
        EXPECT_EQ(0u, GlobalSize(h));
        EXPECT_FALSE(GlobalUnlock(h));
        EXPECT_EQ(nullptr, GlobalHandle(h));
        EXPECT_EQ(h, GlobalFree(h)); // failure returns the handle
    }
    // Null is a successful free, and its result is null as well, unlike the bogus handles above,
    // which come back unchanged.
    EXPECT_EQ(nullptr, GlobalFree(nullptr));
}

TEST(GlobalMemory, HookFailsTheNextAllocationsAndCountsCalls) {
    const LONG callsBefore = KvHookGlobalAllocCalls();
    KvHookFailNextGlobalAllocs(2);
    for (int i = 0; i < 2; ++i) {
        SetLastError(0);
        EXPECT_EQ(nullptr, GlobalAlloc(GHND, 16));
        EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
    }
    HGLOBAL handle = GlobalAlloc(GHND, 16);
    EXPECT_NE(nullptr, handle);
    GlobalFree(handle);
    // Two forced failures and one success make 3, so failed calls are counted and GlobalFree is
    // not.
    EXPECT_EQ(callsBefore + 3, KvHookGlobalAllocCalls());

    KvHookFailNextGlobalAllocs(5);
    KvHookFailNextGlobalAllocs(0); // cancels
    handle = GlobalAlloc(GMEM_FIXED, 16);
    EXPECT_NE(nullptr, handle);
    GlobalFree(handle);
}

TEST(GlobalMemory, ZeroByteBlocksAreValid) {
    // The handle is valid although its size is 0. GlobalSize also returns 0 for a bad handle, so
    // the null check on the handle is what tells the two apart.
    HGLOBAL handle = GlobalAlloc(GHND, 0);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(0u, GlobalSize(handle));
    EXPECT_EQ(nullptr, GlobalFree(handle));
}

} // namespace
