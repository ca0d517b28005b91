/*
 * Runs posted functions one by one through a single work item that puts itself again. Post appends
 * to m_ops and puts the item if none is outstanding; Invoke takes one function, runs it outside
 * the lock, then puts the item for the next. Open must come before Post, and Close drops what is
 * still queued.
 */
#include "mf/serial_queue.h"

#include <memory>

CSerialQueue::~CSerialQueue() {
    Close();
}

HRESULT CSerialQueue::Open() {
    DWORD dwQueue = 0;
    const HRESULT hr = MFAllocateWorkQueue(&dwQueue);
    if (FAILED(hr)) {
        return hr;
    }
    CAutoLock lock(&m_csOps);
    m_dwQueue = dwQueue;
    m_bOpen = true;
    return S_OK;
}

void CSerialQueue::Close() {
    // Declared outside the locked block so the dropped functions, and whatever they captured, are
    // destroyed after the lock is left.
    std::deque<std::function<void()>> dropped;
    DWORD dwQueue = 0;
    {
        CAutoLock lock(&m_csOps);
        if (!m_bOpen) {
            return;
        }
        m_bOpen = false;
        dwQueue = m_dwQueue;
        dropped.swap(m_ops);
    }
    MFUnlockWorkQueue(dwQueue);
}

HRESULT CSerialQueue::PutLocked() {
    // With A running and B posted, m_bPosted is still true, so B just waits in m_ops until Invoke
    // puts the item again.
    if (m_bPosted || m_ops.empty()) {
        return S_OK;
    }
    const HRESULT hr = MFPutWorkItem(m_dwQueue, this, nullptr);
    if (SUCCEEDED(hr)) {
        m_bPosted = true;
    }
    return hr;
}

HRESULT CSerialQueue::Post(std::function<void()> fn) {
    CAutoLock lock(&m_csOps);
    if (!m_bOpen) {
        return MF_E_SHUTDOWN;
    }
    m_ops.push_back(std::move(fn));
    const HRESULT hr = PutLocked();
    if (FAILED(hr)) {
        // The lock has been held since the push, so the last element is still this fn.
        m_ops.pop_back();
    }
    return hr;
}

HRESULT CSerialQueue::RunAndWait(std::function<void()> fn) {
    HANDLE hDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (hDone == nullptr) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    // The event is set when the operation is gone: run, or dropped by a
    // Close that came first (or refused by the post). Only the queued
    // operation holds the guard once it is posted.
    bool bRan = false;
    // A shared_ptr runs its deleter even for a null pointer, so the last copy to go sets the
    // event.
    std::shared_ptr<void> guard(nullptr, [hDone](void*) { SetEvent(hDone); });
    const HRESULT hr = Post([&fn, &bRan, guard] {
        fn();
        bRan = true;
    });
    guard.reset();
    WaitForSingleObject(hDone, INFINITE);
    CloseHandle(hDone);
    if (FAILED(hr)) {
        return hr;
    }
    return bRan ? S_OK : MF_E_SHUTDOWN;
}

STDMETHODIMP CSerialQueue::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAsyncCallback)) {
        *ppv = static_cast<IMFAsyncCallback*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP CSerialQueue::GetParameters(DWORD* /*pdwFlags*/, DWORD* /*pdwQueue*/) {
    return E_NOTIMPL; // the queue given to MFPutWorkItem, default flags
}

STDMETHODIMP CSerialQueue::Invoke(IMFAsyncResult* /*pResult*/) {
    std::function<void()> fn;
    {
        CAutoLock lock(&m_csOps);
        // Empty when Close came between the put and this call.
        if (m_ops.empty()) {
            m_bPosted = false;
            return S_OK;
        }
        fn = std::move(m_ops.front());
        m_ops.pop_front();
    }
    fn();
    CAutoLock lock(&m_csOps);
    m_bPosted = false;
    if (m_bOpen) {
        PutLocked();
    }
    return S_OK;
}
