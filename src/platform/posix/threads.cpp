// Threads: CreateThread runs the routine on a detached std::thread; the
// thread object, referenced by both the handle and the running thread, is
// signalled with the routine's exit code when the routine returns.
#include "handles.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>

namespace {

// Starts at 1 because a zero t_threadId means that the thread has no id yet.
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

} // namespace

using namespace kv_posix;

// A thread not started by CreateThread draws its id on its first call here, from the same counter,
// and keeps it.
DWORD WINAPI GetCurrentThreadId(void) {
    if (t_threadId == 0) {
        t_threadId = g_nextThreadId.fetch_add(1);
    }
    return t_threadId;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((dwCreationFlags & CREATE_SUSPENDED) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto* thread = new (std::nothrow) ThreadObject();
    if (thread == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Drawn before the start, so the caller and the new thread agree on the id whichever runs
    // first.
    const DWORD id = g_nextThreadId.fetch_add(1);
    HANDLE handle = Register(thread);
    // Taken before the thread starts: the routine may finish and release its reference before this
    // function goes on.
    thread->AddRef(); // the running thread's reference
    try {
        std::thread([thread, id, lpStartAddress, lpParameter] {
            t_threadId = id;
            const DWORD exitCode = lpStartAddress(lpParameter);
            {
                // The result is published and the waiters woken under the wait lock, so a waiter
                // cannot check the old state and then miss the wake-up. The routine itself runs
                // outside the lock.
                std::lock_guard<std::mutex> guard(WaitLock());
                thread->m_exitCode = exitCode;
                thread->m_finished = true;
                WaitChanged().notify_all();
            }
            thread->Release();
        }).detach();
    } catch (const std::system_error&) {
        // The lambda never ran, so its reference is dropped here as well as the handle. The error
        // is set last so that the cleanup cannot overwrite it.
        thread->Release();
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId != nullptr) {
        *lpThreadId = id;
    }
    return handle;
}

// A routine that itself returns 259 looks as if it were still running; waiting on the handle tells
// the two apart.
BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    std::lock_guard<std::mutex> guard(WaitLock());
    auto* thread = dynamic_cast<ThreadObject*>(LookupLocked(hThread));
    if (thread == nullptr || lpExitCode == nullptr) {
        SetLastError(thread == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpExitCode = thread->m_finished ? thread->m_exitCode : STILL_ACTIVE;
    return TRUE;
}

BOOL WINAPI SetThreadPriority(HANDLE hThread, int nPriority) {
    std::lock_guard<std::mutex> guard(WaitLock());
    // A handle to another kind of object, such as an event, casts to null and is reported as
    // invalid.
    auto* thread = dynamic_cast<ThreadObject*>(LookupLocked(hThread));
    if (thread == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    thread->m_priority = nPriority;
    return TRUE;
}

int WINAPI GetThreadPriority(HANDLE hThread) {
    std::lock_guard<std::mutex> guard(WaitLock());
    auto* thread = dynamic_cast<ThreadObject*>(LookupLocked(hThread));
    if (thread == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        // Zero would read as THREAD_PRIORITY_NORMAL, so failure needs a value outside the
        // priorities.
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return thread->m_priority;
}
