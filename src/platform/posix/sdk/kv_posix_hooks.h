// Test hooks of the native platform layer; there is no such header in the
// win32 build, so only native-only tests include it.
//
// Counters only grow (except the live counts); a test reads one before and
// after the code it checks and compares the difference. Every function is
// thread-safe.
#pragma once

#include <windef.h>

// The next `count` calls of GlobalAlloc fail (NULL, ERROR_NOT_ENOUGH_MEMORY);
// 0 cancels a pending failure.
void KvHookFailNextGlobalAllocs(LONG count);
// The same for CoTaskMemAlloc and CoTaskMemRealloc (NULL).
void KvHookFailNextTaskMemAllocs(LONG count);

// Calls of GlobalAlloc since the start, failed ones included.
LONG KvHookGlobalAllocCalls();
// Calls of CoTaskMemAlloc and CoTaskMemRealloc since the start, failed ones
// included.
LONG KvHookTaskMemAllocCalls();
// Global memory blocks allocated and not yet freed.
LONG KvHookLiveGlobalBlocks();

// Memory allocator objects (CoCreateInstance(CLSID_MemoryAllocator)) alive.
LONG KvHookLiveAllocators();
// Media sample objects alive, in or out of their allocator's pool: they
// exist from Commit until the memory is freed after Decommit.
LONG KvHookLiveSamples();
// Samples handed out by GetBuffer and not yet returned, over all allocators.
LONG KvHookOutstandingSamples();
