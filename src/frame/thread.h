// CAMThread: one worker thread driven by numbered requests.
//
// A caller thread sends a request with CallWorker and blocks until the worker
// answers with Reply. The worker either blocks for the next request
// (GetRequest) or polls for one between pieces of work (CheckRequest). A
// request stays pending until it is answered: CheckRequest does not consume
// it, so a worker that notices a request in an inner loop may return to an
// outer loop, which then reads the same request with GetRequest and answers.
//
// Lock map
//   Order: m_AccessLock is taken by callers only, after any filter or stream
//   lock they hold; the worker never takes it. m_WorkerLock is free for the
//   worker's own use (the frame itself does not take it).
//   m_AccessLock  serialises callers: one request is in flight at a time. It
//                 also guards the writes of m_hThread (Create, Close).
//   m_hThread     written under m_AccessLock with whole stores; ThreadExists
//                 reads it without the lock (it is asked under the stream
//                 lock, which the worker may be waiting for).
//   m_dwParam     written by the caller under m_AccessLock before
//                 m_lPending and m_EventSend are set; read by the worker
//                 after it sees either (the interlocked store and the event
//                 order the accesses).
//   m_dwReturnVal written by the worker before m_EventComplete is set; read by
//                 the caller after its wait returns.
//   m_EventSend   manual reset: set by CallWorker, reset by Reply.
//   m_lPending    interlocked; 1 from just before m_EventSend is set until
//                 just before it is reset: CheckRequest reads it instead of
//                 asking the kernel for the event's state (a wait, even with
//                 no timeout, is a kernel call, on some systems a round trip
//                 to another process, and the worker checks before every
//                 sample). Blocking waits still use the event.
//   m_EventComplete auto reset: set by Reply, consumed by CallWorker.
// Threads
//   Create, CallWorker, Close, ThreadExists: caller threads (graph, seeking).
//   ThreadProc, GetRequest, CheckRequest, Reply: the worker only.
#pragma once

#include "platform/platform.h"
#include "platform/critsec.h"
#include "frame/event.h"

class CAMThread {
public:
    explicit CAMThread(HRESULT* phr = NULL);
    virtual ~CAMThread();

    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the worker. FALSE when a worker already exists or the thread
    // could not be created. The worker initialises COM (multithreaded, no
    // OLE1 DDE) around ThreadProc.
    BOOL Create();

    // Sends dwParam and waits for the worker's answer, which it returns.
    // Returns (DWORD)E_FAIL without a worker, or when the worker ends without
    // answering (it can never answer then, so waiting on would hang).
    DWORD CallWorker(DWORD dwParam);

    // Waits for the worker to end and closes its handle. The caller must have
    // told the worker to leave ThreadProc first.
    void Close();

    BOOL ThreadExists() const;

    // The worker's body; its result is the thread's exit code.
    virtual DWORD ThreadProc() = 0;

    // Worker side: block for the next request and return its parameter.
    DWORD GetRequest();
    // Worker side: TRUE and the parameter when a request is pending; never
    // blocks and leaves the request pending.
    BOOL CheckRequest(DWORD* pParam);
    // Worker side: answer the pending request.
    void Reply(DWORD dw);

    // Signalled while a request is pending.
    HANDLE GetRequestHandle() const;
    DWORD GetRequestParam() const { return m_dwParam; }

protected:
    CAMEvent m_EventSend;
    CAMEvent m_EventComplete;
    volatile LONG m_lPending;
    DWORD m_dwParam;
    DWORD m_dwReturnVal;
    HANDLE m_hThread;
    mutable CCritSec m_AccessLock;
    CCritSec m_WorkerLock;

private:
    static DWORD WINAPI InitialThreadProc(LPVOID pv);
};
