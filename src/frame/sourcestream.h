// CSourceStream: an output pin of a CSource with a worker thread that fills
// and delivers samples.
//
// The worker is created when the filter leaves the stopped state and is told
// CMD_INIT, then CMD_PAUSE. It answers each CMD_PAUSE or CMD_RUN and enters
// DoBufferProcessingLoop, which obtains a sample, has FillBuffer fill it and
// delivers it, until it sees CMD_STOP (or the stream ends or fails). CMD_STOP
// is answered once the loop has returned; CMD_EXIT ends the thread. Going to
// the stopped state decommits the allocator first, so a worker blocked in
// GetDeliveryBuffer gets a failure and notices CMD_STOP.
//
// Lock map
//   Order: the filter's state lock (m_pFilter->pStateLock()), then a stream
//   lock of the derived class, then the thread's m_AccessLock (in CallWorker).
//   Active and Inactive wait for the worker while holding the state lock: the
//   worker never takes it. Nothing in the frame waits for the worker while
//   holding a stream lock.
//   The worker thread's existence and the allocator's commitment change only
//   under the state lock (Active, Inactive). Active and Inactive also hold
//   the thread's caller lock m_AccessLock (re-entrant) across their whole
//   command sequence, so no other caller's command lands in between; a
//   derived class that sends several commands in a row (a restart: CMD_STOP,
//   then CMD_RUN) should hold it the same way and check ThreadExists inside.
//   m_pFilter: set at construction, constant.
// Threads
//   Active, Inactive, CheckMediaType, GetMediaType(int, ...): graph threads,
//   under the state lock.
//   Init, Exit, Run, Pause, Stop: any caller thread (graph, seeking); each
//   waits for the worker's answer.
//   ThreadProc, DoBufferProcessingLoop, FillBuffer, OnThread*: the worker.
#pragma once

#include "platform/platform.h"
#include "frame/outputpin.h"
#include "frame/source.h"
#include "frame/thread.h"

class CSourceStream : public CAMThread, public CBaseOutputPin {
public:
    // Adds the pin to pms (its number is its place in the filter's array);
    // *phr receives the failure of the construction, if any.
    CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
    ~CSourceStream() override;

    // Worker commands, in the order they are numbered on the wire.
    enum Command { CMD_INIT = 0, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

    // Caller side: send a command and return the worker's answer.
    HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
    HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
    HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
    HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
    HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }

    // Worker side: the pending command.
    Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
    BOOL CheckRequest(Command* pCom);

    // Media types: one type, the one GetMediaType(CMediaType*) gives.
    // S_OK when pmt equals it, else E_FAIL.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Position 0 is GetMediaType(CMediaType*); negative positions are
    // E_INVALIDARG, later ones VFW_S_NO_MORE_ITEMS.
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    // The pin's type; E_UNEXPECTED unless overridden.
    virtual HRESULT GetMediaType(CMediaType* pmt);

    // State: Active (connected pins only) commits the allocator, starts the
    // worker and sends CMD_INIT and CMD_PAUSE. Inactive decommits, then sends
    // CMD_STOP and CMD_EXIT and waits for the worker to end.
    HRESULT Active() override;
    HRESULT Inactive() override;

protected:
    // Fills one sample: S_OK to deliver it, S_FALSE at the end of the stream
    // (end of stream is sent), a failure to abort (end of stream, then
    // EC_ERRORABORT to the graph).
    virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;

    // Hooks on the worker: after CMD_INIT (a failure is the answer to
    // CMD_INIT and ends the thread), before it ends, and each time the loop
    // is entered.
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }

    DWORD ThreadProc() override;
    // S_FALSE when told to stop; S_OK after the end of the stream or when
    // downstream refuses a sample; FillBuffer's failure.
    virtual HRESULT DoBufferProcessingLoop();

    CSource* m_pFilter;
};
