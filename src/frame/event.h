// A kernel event owned by one object.
//
// Threads: any thread may Set, Reset, Wait or Check at any time; the handle
// lives as long as the object.
#pragma once

#include "platform/platform.h"

class CAMEvent {
public:
    // Auto-reset by default: one Wait consumes one Set. When the event cannot
    // be created, *phr (if given) is set to E_OUTOFMEMORY and the handle is null.
    explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr);
    ~CAMEvent();

    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    operator HANDLE() const { return m_hEvent; }

    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    // TRUE when signalled within dwTimeout milliseconds.
    BOOL Wait(DWORD dwTimeout = INFINITE) {
        return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0;
    }
    // TRUE when signalled now (consumes the signal of an auto-reset event).
    BOOL Check() { return Wait(0); }

protected:
    HANDLE m_hEvent;
};
