// Kernel services with Windows semantics, implemented on POSIX threads:
// interlocked operations, critical sections, events, semaphores, threads,
// waits, global and module functions, timing and the last-error value.
//
// Thread safety: every function may be called from any thread, as on
// Windows. A handle must not be closed while another thread still uses it.
#pragma once

#include <cstring>
#include <cwchar>

#include <windef.h>
#include <winerror.h>

// --- Interlocked operations (sequentially consistent) ---------------------

inline LONG InterlockedIncrement(LONG volatile* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
// Stores exchange if *target equals comparand; returns the previous value.
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange,
                                               PVOID comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return comparand;
}

// --- Memory helpers -------------------------------------------------------

#define CopyMemory(dest, src, len) std::memcpy((dest), (src), (len))
#define MoveMemory(dest, src, len) std::memmove((dest), (src), (len))
#define FillMemory(dest, len, fill) std::memset((dest), (fill), (len))
#define ZeroMemory(dest, len) std::memset((dest), 0, (len))

// --- Last error -----------------------------------------------------------

EXTERN_C DWORD WINAPI GetLastError(void);
EXTERN_C void WINAPI SetLastError(DWORD dwErrCode);

// --- Critical sections ----------------------------------------------------

// A re-entrant lock. The storage is opaque: only the functions below touch
// it. It must not be moved or copied while initialised.
typedef struct _RTL_CRITICAL_SECTION {
    alignas(16) unsigned char Opaque[64];
} CRITICAL_SECTION, *PCRITICAL_SECTION, *LPCRITICAL_SECTION, RTL_CRITICAL_SECTION;

EXTERN_C void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
EXTERN_C void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
EXTERN_C BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
EXTERN_C void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
EXTERN_C void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// --- Kernel objects: events, semaphores, threads, waits -------------------

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 ((DWORD)0x00000000)
#define WAIT_ABANDONED ((DWORD)0x00000080)
#define WAIT_ABANDONED_0 WAIT_ABANDONED
#define WAIT_TIMEOUT ((DWORD)258)
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE ((DWORD)259)

// Names are accepted and ignored: every event is unnamed.
EXTERN_C HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                    BOOL bInitialState, LPCSTR lpName);
EXTERN_C HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                                    BOOL bInitialState, LPCWSTR lpName);
#define CreateEvent CreateEventA
EXTERN_C BOOL WINAPI SetEvent(HANDLE hEvent);
EXTERN_C BOOL WINAPI ResetEvent(HANDLE hEvent);

EXTERN_C HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes,
                                        LONG lInitialCount, LONG lMaximumCount, LPCSTR lpName);
EXTERN_C HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes,
                                        LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName);
#define CreateSemaphore CreateSemaphoreA
EXTERN_C BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount,
                                      LPLONG lpPreviousCount);

typedef DWORD(WINAPI* PTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);
typedef PTHREAD_START_ROUTINE LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000

#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7fffffff

// The thread handle is signalled when the routine has returned; its
// return value is then the exit code. CREATE_SUSPENDED is not supported
// (the call fails with ERROR_NOT_SUPPORTED); the stack size is ignored.
EXTERN_C HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                    DWORD dwCreationFlags, LPDWORD lpThreadId);
EXTERN_C DWORD WINAPI GetCurrentThreadId(void);
EXTERN_C BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
// Priorities are remembered per handle but do not change scheduling.
EXTERN_C BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority);
EXTERN_C int WINAPI GetThreadPriority(HANDLE hThread);

// Waits on events, semaphores and threads; dwMilliseconds may be INFINITE.
// A successful wait consumes an auto-reset event's signal or one unit of a
// semaphore's count.
EXTERN_C DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Wait-any returns WAIT_OBJECT_0 + the lowest signalled index; wait-all
// returns WAIT_OBJECT_0 once every object is signalled at the same moment.
EXTERN_C DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                             DWORD dwMilliseconds);
EXTERN_C BOOL WINAPI CloseHandle(HANDLE hObject);

// --- Timing ---------------------------------------------------------------

EXTERN_C void WINAPI Sleep(DWORD dwMilliseconds);
EXTERN_C BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
EXTERN_C BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);

// --- Global memory --------------------------------------------------------

#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_NOCOMPACT 0x0010
#define GMEM_NODISCARD 0x0020
#define GMEM_ZEROINIT 0x0040
#define GMEM_MODIFY 0x0080
#define GMEM_DISCARDABLE 0x0100
#define GMEM_SHARE 0x2000
#define GMEM_DDESHARE GMEM_SHARE
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// A GMEM_FIXED block's handle is its pointer; a GMEM_MOVEABLE block has a
// separate handle that GlobalLock turns into the (never moving) pointer.
EXTERN_C HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
EXTERN_C LPVOID WINAPI GlobalLock(HGLOBAL hMem);
// Returns nonzero while the block is still locked; 0 with last error
// NO_ERROR when the count reaches zero, or ERROR_NOT_LOCKED.
EXTERN_C BOOL WINAPI GlobalUnlock(HGLOBAL hMem);
EXTERN_C HGLOBAL WINAPI GlobalHandle(LPCVOID pMem);
// Returns NULL on success, hMem on failure.
EXTERN_C HGLOBAL WINAPI GlobalFree(HGLOBAL hMem);
EXTERN_C SIZE_T WINAPI GlobalSize(HGLOBAL hMem);

// --- Modules --------------------------------------------------------------

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

EXTERN_C BOOL WINAPI DisableThreadLibraryCalls(HMODULE hLibModule);

// --- Strings and diagnostics ----------------------------------------------

EXTERN_C int WINAPI lstrlenW(LPCWSTR lpString);
EXTERN_C int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2);

// The process environment (getenv): the value's length without its
// terminator when it fits in nSize, else the size it needs with the
// terminator; 0 with ERROR_ENVVAR_NOT_FOUND when the variable is not set.
EXTERN_C DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize);
// lpValue NULL removes the variable.
EXTERN_C BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue);
EXTERN_C DWORD WINAPI GetCurrentProcessId(void);

// Discarded: the native build has no debugger channel.
EXTERN_C void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
EXTERN_C void WINAPI OutputDebugStringW(LPCWSTR lpOutputString);
#define OutputDebugString OutputDebugStringA
