// CSerialQueue: the source's operations, run one at a time and in the order
// they were posted, on a Media Foundation work queue of the source's own
// (MFAllocateWorkQueue). Only one work item is outstanding at a time: the
// next is put when the one before has run, so the order holds whatever
// threads the platform's queue has.
//
// Lock map: m_csOps guards m_ops and m_bPosted; it is a leaf (nothing is
// called while it is held but MFPutWorkItem) and is never held while an
// operation runs.
//
// Threads: Post and RunAndWait from any thread except the queue's own (a
// RunAndWait from an operation would wait for itself); operations run on
// the work queue's thread.
#pragma once

#include "platform/critsec.h"
#include "mf/mf_sdk.h"

#include <deque>
#include <functional>

class CSerialQueue : public IMFAsyncCallback {
public:
    // pOwner: the object whose reference keeps the queue alive while a work
    // item is outstanding (this callback's AddRef and Release are its).
    explicit CSerialQueue(IUnknown* pOwner) : m_pOwner(pOwner) {}
    ~CSerialQueue();
    CSerialQueue(const CSerialQueue&) = delete;
    CSerialQueue& operator=(const CSerialQueue&) = delete;

    // Allocates the work queue.
    HRESULT Open();
    // Runs fn after every operation posted before it. The result is the
    // work queue's refusal (nothing will run) or S_OK.
    HRESULT Post(std::function<void()> fn);
    // Posts fn and waits until it has run (S_OK), or until a Close has
    // dropped it (MF_E_SHUTDOWN).
    HRESULT RunAndWait(std::function<void()> fn);
    // Unlocks the work queue; operations still queued are dropped (their
    // functions are destroyed without running).
    void Close();

    // IUnknown: the owner's.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return m_pOwner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_pOwner->Release(); }
    // IMFAsyncCallback
    STDMETHODIMP GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override;
    STDMETHODIMP Invoke(IMFAsyncResult* pResult) override;

private:
    HRESULT PutLocked();

    IUnknown* const m_pOwner; // not counted: it owns us
    CCritSec m_csOps;
    std::deque<std::function<void()>> m_ops; // m_csOps
    bool m_bPosted = false;                  // m_csOps: a work item is outstanding
    DWORD m_dwQueue = 0;                     // written by Open and Close
    bool m_bOpen = false;                    // m_csOps
};
