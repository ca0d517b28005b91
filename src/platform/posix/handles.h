// Kernel objects behind HANDLE values: events, semaphores and threads.
//
// Every waitable object's state is guarded by one process-wide wait lock,
// and every change of state wakes all waiters through one condition
// variable; a waiter rechecks its own objects. That keeps multi-object waits
// simple and exact; the layer serves tests, where few threads wait at once.
//
// Lock order: the wait lock is a leaf: nothing is called while holding it.
// A HANDLE is the object's address. The registry of live objects (also under
// the wait lock) lets every function reject a handle that is not one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <windows.h>

namespace kv_posix {

class KernelObject {
public:
    KernelObject();
    virtual ~KernelObject();
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // Under the wait lock: whether a wait on the object is satisfied now.
    virtual bool IsSignaledLocked() const = 0;
    // Under the wait lock, after a satisfied wait: consume the signal.
    virtual void ConsumeLocked() {}

    void AddRef() { m_refs.fetch_add(1); }
    // Deletes the object with its last reference; call without the lock.
    void Release();

private:
    std::atomic<LONG> m_refs{1};
};

class EventObject final : public KernelObject {
public:
    EventObject(bool manualReset, bool initialState)
        : m_manualReset(manualReset), m_signaled(initialState) {}
    bool IsSignaledLocked() const override { return m_signaled; }
    void ConsumeLocked() override {
        if (!m_manualReset) {
            m_signaled = false;
        }
    }

    const bool m_manualReset;
    bool m_signaled; // wait lock
};

class SemaphoreObject final : public KernelObject {
public:
    SemaphoreObject(LONG initial, LONG maximum) : m_count(initial), m_maximum(maximum) {}
    bool IsSignaledLocked() const override { return m_count > 0; }
    void ConsumeLocked() override { --m_count; }

    LONG m_count; // wait lock
    const LONG m_maximum;
};

class ThreadObject final : public KernelObject {
public:
    bool IsSignaledLocked() const override { return m_finished; }

    bool m_finished = false; // wait lock
    DWORD m_exitCode = 0;    // wait lock; valid once finished
    int m_priority = 0;      // wait lock
};

std::mutex& WaitLock();
std::condition_variable& WaitChanged();

// Makes `object` reachable by its handle (takes the wait lock).
HANDLE Register(KernelObject* object);

// Under the wait lock: the live object behind `handle`, or nullptr.
KernelObject* LookupLocked(HANDLE handle);

} // namespace kv_posix
