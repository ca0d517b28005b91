// Counts the calls that one loaded module makes into kernel32's
// synchronisation and threading functions (every one it imports), by
// pointing that module's import table entries at counting forwarders. Under
// Wine each of these calls (but an uncontended critical section) is a round
// trip to the Wine server, so the counts per delivered piece are our code's
// server calls per piece.
//
// Thread safety: Install from the program's one thread before the module's
// threads run the counted code; the counts are interlocked and may be read
// and reset from any thread.
#pragma once

#include "platform/platform.h"

namespace WineBench {

enum class KernelCall {
    Wait,     // WaitForSingleObject(Ex), WaitForMultipleObjects(Ex)
    Signal,   // SetEvent, ResetEvent, ReleaseSemaphore, ReleaseMutex
    Sleep,    // Sleep, SleepEx
    Critical, // Enter/Leave/TryEnterCriticalSection: a server call only when contended
    Object,   // making, closing, duplicating or changing an object or thread:
              // CreateEvent/Semaphore/Mutex(A/W), CreateThread, CloseHandle,
              // DuplicateHandle, Resume/SuspendThread, Get/SetThreadPriority,
              // Get/SetThreadContext, GetHandleInformation, OpenProcess,
              // Initialize/DeleteCriticalSection
};
constexpr int kKernelCallKinds = 5;

// Patches hModule's imports from KERNEL32.dll; the number of entries
// patched (0 when the module imports none of them or is not a PE image).
int InstallKernelCallCounter(HMODULE hModule);

LONG KernelCalls(KernelCall kind);
void ResetKernelCalls();

} // namespace WineBench
