#include "frame/thread.h"

#include "platform/relaxed.h"

CAMThread::CAMThread(HRESULT* /*phr*/)
    : m_EventSend(TRUE), m_EventComplete(FALSE), m_lPending(0), m_dwParam(0), m_dwReturnVal(0),
      m_hThread(NULL) {}

CAMThread::~CAMThread() {
    Close();
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
    CAMThread* pThread = static_cast<CAMThread*>(pv);
    // The worker creates and calls COM objects of its own (samples, the
    // downstream pin), so it joins the multithreaded apartment.
    HRESULT hrCom = CoInitializeEx(NULL, COINIT_DISABLE_OLE1DDE);
    DWORD dwResult = pThread->ThreadProc();
    if (SUCCEEDED(hrCom)) {
        CoUninitialize();
    }
    return dwResult;
}

BOOL CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    if (m_hThread != NULL) {
        return FALSE;
    }
    DWORD dwThreadId = 0;
    HANDLE hThread = CreateThread(NULL, 0, InitialThreadProc, this, 0, &dwThreadId);
    RelaxedStore(m_hThread, hThread);
    return hThread != NULL;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    CAutoLock lock(&m_AccessLock);
    if (m_hThread == NULL) {
        return static_cast<DWORD>(E_FAIL);
    }
    m_dwParam = dwParam;
    m_dwReturnVal = 0;
    InterlockedExchange(&m_lPending, 1);
    m_EventSend.Set();

    // Wait for the answer, or for the worker to end without one (a failed
    // start, a ThreadProc that returned early). The answer comes first in
    // the list, so an answer followed at once by the thread's exit still
    // counts as answered.
    HANDLE ahWait[2] = {m_EventComplete, m_hThread};
    DWORD dwWait = WaitForMultipleObjects(2, ahWait, FALSE, INFINITE);
    if (dwWait == WAIT_OBJECT_0) {
        return m_dwReturnVal;
    }
    // Nobody will reply: withdraw the request so that it is not seen later.
    InterlockedExchange(&m_lPending, 0);
    m_EventSend.Reset();
    return static_cast<DWORD>(E_FAIL);
}

void CAMThread::Close() {
    CAutoLock lock(&m_AccessLock);
    if (m_hThread == NULL) {
        return;
    }
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    RelaxedStore(m_hThread, HANDLE(NULL));
}

// Without m_AccessLock: CallWorker holds that lock while it waits for the
// worker, and a caller that asks this while holding a lock the worker needs
// (the stream lock) would deadlock. A caller that needs the answer to stay
// true takes m_AccessLock itself.
BOOL CAMThread::ThreadExists() const {
    return RelaxedLoad(m_hThread) != NULL;
}

DWORD CAMThread::GetRequest() {
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
    // The flag, not the event: no kernel call while nothing is pending. The
    // interlocked read orders the read of m_dwParam after the caller's write.
    if (InterlockedCompareExchange(&m_lPending, 0, 0) == 0) {
        return FALSE;
    }
    if (pParam != NULL) {
        *pParam = m_dwParam;
    }
    return TRUE;
}

void CAMThread::Reply(DWORD dw) {
    m_dwReturnVal = dw;
    // Cleared and reset before answering: once the caller wakes it may send
    // the next request at once, and that request must not be lost to this
    // clearing.
    InterlockedExchange(&m_lPending, 0);
    m_EventSend.Reset();
    m_EventComplete.Set();
}

HANDLE CAMThread::GetRequestHandle() const {
    return m_EventSend;
}
