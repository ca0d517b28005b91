// Handle registry, events, semaphores, waits and CloseHandle.
#include "handles.h"

#include <chrono>
#include <new>
#include <unordered_set>
#include <vector>

namespace kv_posix {

namespace {

// Membership in this set is what makes a handle valid. Register, LookupLocked and CloseHandle use
// it under WaitLock.
std::unordered_set<KernelObject*>& LiveObjects() {
    static std::unordered_set<KernelObject*> objects;
    return objects;
}

// Null both for an unknown handle and for an object of another kind, so SetEvent on a semaphore
// fails with ERROR_INVALID_HANDLE.
template <class T> T* LookupAs(HANDLE handle) {
    return dynamic_cast<T*>(LookupLocked(handle));
}

} // namespace

// The lock and the condition are never destroyed: a thread whose handle was
// closed runs on detached and may signal its end after main has returned,
// while static destructors run.
std::mutex& WaitLock() {
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::condition_variable& WaitChanged() {
    static std::condition_variable* changed = new std::condition_variable;
    return *changed;
}

KernelObject::KernelObject() = default;
KernelObject::~KernelObject() = default;

void KernelObject::Release() {
    // fetch_sub returns the value before the subtraction, so 1 means that this call dropped the
    // last reference.
    if (m_refs.fetch_sub(1) == 1) {
        delete this;
    }
}

// Adds no reference: the one the object was created with becomes the handle's, and CloseHandle
// releases it.
HANDLE Register(KernelObject* object) {
    std::lock_guard<std::mutex> guard(WaitLock());
    LiveObjects().insert(object);
    return object;
}

// The caller holds WaitLock. The handle is only compared as an address, so a stale one is not
// dereferenced. The result may be used after unlocking only if a reference was taken under the
// lock.
KernelObject* LookupLocked(HANDLE handle) {
    auto* object = static_cast<KernelObject*>(handle);
    return LiveObjects().count(object) != 0 ? object : nullptr;
}

} // namespace kv_posix

using namespace kv_posix;

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR) {
    auto* event = new (std::nothrow) EventObject(bManualReset != FALSE, bInitialState != FALSE);
    if (event == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return Register(event);
}

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCWSTR) {
    // The name is dropped, so two calls with the same name give two separate events.
    return CreateEventA(lpEventAttributes, bManualReset, bInitialState, nullptr);
}

static BOOL SetEventState(HANDLE hEvent, bool signaled) {
    std::lock_guard<std::mutex> guard(WaitLock());
    auto* event = LookupAs<EventObject>(hEvent);
    if (event == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Changed under the lock that waiters hold while testing, so a change cannot slip in between a
    // waiter's test and its sleep.
    event->m_signaled = signaled;
    if (signaled) {
        // One condition serves all objects, so each waiter has to wake and test its own; waking
        // just one might pick a thread that waits for something else.
        WaitChanged().notify_all();
    }
    return TRUE;
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
    return SetEventState(hEvent, true);
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    // Clearing an event cannot satisfy a wait, so no waiter is woken.
    return SetEventState(hEvent, false);
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                               LPCSTR) {
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* semaphore = new (std::nothrow) SemaphoreObject(lInitialCount, lMaximumCount);
    if (semaphore == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return Register(semaphore);
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCWSTR) {
    return CreateSemaphoreA(lpSemaphoreAttributes, lInitialCount, lMaximumCount, nullptr);
}

// The count may not pass the maximum: such a release changes nothing.
BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    std::lock_guard<std::mutex> guard(WaitLock());
    auto* semaphore = LookupAs<SemaphoreObject>(hSemaphore);
    if (semaphore == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Comparing with the room left avoids overflow in a sum: with maximum 5 and count 3, a release
    // of 2 passes and one of 3 is refused.
    if (lReleaseCount <= 0 || lReleaseCount > semaphore->m_maximum - semaphore->m_count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpPreviousCount != nullptr) {
        *lpPreviousCount = semaphore->m_count;
    }
    semaphore->m_count += lReleaseCount;
    WaitChanged().notify_all();
    return TRUE;
}

// Wait-any takes the lowest signalled object; wait-all waits until every
// object is signalled at once and then consumes them all. Each object is
// referenced for the wait so a concurrent CloseHandle cannot free it.
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
    // Fixed once before the loop, so wakeups for other objects do not lengthen the wait. For
    // INFINITE the value is a filler that is not consulted.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(dwMilliseconds == INFINITE ? 0 : dwMilliseconds);
    DWORD result = WAIT_TIMEOUT;
    {
        std::unique_lock<std::mutex> lock(WaitLock());
        for (DWORD i = 0; i < nCount; ++i) {
            objects[i] = LookupLocked(lpHandles[i]);
            if (objects[i] == nullptr) {
                // Gives back the references taken so far: a bad handle at index 2 releases objects
                // 0 and 1, and no object has been consumed.
                for (DWORD j = 0; j < i; ++j) {
                    objects[j]->Release(); // never the last reference: the handle holds one
                }
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            objects[i]->AddRef();
        }
        for (;;) {
            if (bWaitAll) {
                bool all = true;
                // Nothing is consumed until the whole set is signalled, so a wait-all that times
                // out leaves the objects as they were.
                for (DWORD i = 0; i < nCount && all; ++i) {
                    all = objects[i]->IsSignaledLocked();
                }
                if (all) {
                    // Still under the same lock as the test, so no other waiter can take one of
                    // the objects in between.
                    for (DWORD i = 0; i < nCount; ++i) {
                        objects[i]->ConsumeLocked();
                    }
                    result = WAIT_OBJECT_0;
                    break;
                }
            } else {
                // With objects 1 and 2 signalled, the result is WAIT_OBJECT_0 + 1 and object 2
                // stays signalled for a later wait.
                DWORD index = 0;
                while (index < nCount && !objects[index]->IsSignaledLocked()) {
                    ++index;
                }
                if (index < nCount) {
                    objects[index]->ConsumeLocked();
                    result = WAIT_OBJECT_0 + index;
                    break;
                }
            }
            if (dwMilliseconds == INFINITE) {
                WaitChanged().wait(lock);
            } else if (std::chrono::steady_clock::now() >= deadline) {
                // The objects were tested first, so a timeout of 0 polls them once, and a signal
                // seen at the deadline still wins over WAIT_TIMEOUT.
                break;
            } else {
                // Waiting gives up the lock so that other threads can signal. A wakeup proves
                // nothing by itself, so the loop tests again.
                WaitChanged().wait_until(lock, deadline);
            }
        }
    }
    // Done after the lock is dropped: if a handle was closed during the wait, this may be the last
    // reference, and the object is then destroyed outside WaitLock.
    for (DWORD i = 0; i < nCount; ++i) {
        objects[i]->Release();
    }
    return result;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

BOOL WINAPI CloseHandle(HANDLE hObject) {
    KernelObject* object = nullptr;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        object = LookupLocked(hObject);
        if (object != nullptr) {
            // From here lookups fail, so a second CloseHandle on the same handle gets
            // ERROR_INVALID_HANDLE; waits already running keep the object through their own
            // references.
            LiveObjects().erase(object);
        }
    }
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object->Release();
    return TRUE;
}
