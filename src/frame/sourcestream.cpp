#include "frame/sourcestream.h"

namespace {

// A failed construction keeps its first reason.
void KeepFailure(HRESULT* phr, HRESULT hr) {
    if (phr != NULL && FAILED(hr) && SUCCEEDED(*phr)) {
        *phr = hr;
    }
}

} // namespace

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CAMThread(phr), CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName),
      m_pFilter(pms) {
    // Added even when something above failed: the destructor removes it
    // again, and the filter's destructor deletes whatever is in its array.
    KeepFailure(phr, m_pFilter->AddPin(this));
}

CSourceStream::~CSourceStream() {
    m_pFilter->RemovePin(this);
}

BOOL CSourceStream::CheckRequest(Command* pCom) {
    DWORD dwParam = 0;
    if (!CAMThread::CheckRequest(&dwParam)) {
        return FALSE;
    }
    if (pCom != NULL) {
        *pCom = static_cast<Command>(dwParam);
    }
    return TRUE;
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pmt) {
    if (pmt == NULL) {
        return E_POINTER;
    }
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mt;
    if (FAILED(GetMediaType(&mt))) {
        return E_FAIL;
    }
    return mt == *pmt ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pmt) {
    if (pmt == NULL) {
        return E_POINTER;
    }
    CAutoLock lock(m_pFilter->pStateLock());
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    if (iPosition > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return GetMediaType(pmt);
}

HRESULT CSourceStream::GetMediaType(CMediaType* /*pmt*/) {
    return E_UNEXPECTED;
}

// Going active: commit the allocator, then start the worker and take it
// through CMD_INIT (OnThreadCreate) to CMD_PAUSE, where it begins filling.
// A worker that fails its start has ended: its handle is closed and the
// allocator decommitted here, because the filter stays stopped and no
// Inactive follows.
HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected()) {
        return S_OK;
    }
    if (ThreadExists()) {
        return S_FALSE;
    }
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) {
        return hr;
    }
    // No other caller's command may land between ours (see Inactive).
    CAutoLock lockCalls(&m_AccessLock);
    if (!Create()) {
        CBaseOutputPin::Inactive();
        return E_FAIL;
    }
    hr = Init();
    if (FAILED(hr)) {
        Close();
        CBaseOutputPin::Inactive();
        return hr;
    }
    return Pause();
}

// Going inactive: decommit first, which fails a GetDeliveryBuffer the worker
// may be blocked in, so that it returns to poll for commands; then CMD_STOP
// ends the processing loop and CMD_EXIT the thread. A worker blocked inside
// the downstream pin's Receive is released by the downstream filter, which
// the graph stops before us, or by a flush.
HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected()) {
        return S_OK;
    }
    HRESULT hr = CBaseOutputPin::Inactive();
    // The caller lock is held from CMD_STOP to Close, so that another
    // caller (a seek restarting the worker with CMD_STOP and CMD_RUN) cannot
    // revive the processing loop between our CMD_STOP and CMD_EXIT: the loop
    // would refuse CMD_EXIT and Close would wait for ever. The worker never
    // takes this lock, so holding it while waiting for the worker is safe.
    CAutoLock lockCalls(&m_AccessLock);
    if (ThreadExists()) {
        HRESULT hrStop = Stop();
        HRESULT hrExit = Exit();
        Close();
        if (SUCCEEDED(hr)) {
            hr = FAILED(hrStop) ? hrStop : hrExit;
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// The worker's life: wait for CMD_INIT (other commands are refused), run
// OnThreadCreate and answer with its result (a failure ends the thread), then
// serve commands until CMD_EXIT. CMD_PAUSE and CMD_RUN are answered before
// the processing loop is entered; CMD_STOP, which ends the loop, is answered
// here once the loop has returned, so the caller knows the worker is idle.
DWORD CSourceStream::ThreadProc() {
    Command com;
    do {
        com = GetRequest();
        if (com != CMD_INIT) {
            Reply(static_cast<DWORD>(E_UNEXPECTED));
        }
    } while (com != CMD_INIT);

    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(static_cast<DWORD>(hr));
        return 1;
    }
    Reply(S_OK);

    do {
        com = GetRequest();
        switch (com) {
        case CMD_EXIT:
        case CMD_STOP:
            Reply(S_OK);
            break;
        case CMD_PAUSE:
        case CMD_RUN:
            Reply(S_OK);
            DoBufferProcessingLoop();
            break;
        case CMD_INIT:
        default:
            Reply(static_cast<DWORD>(E_NOTIMPL));
            break;
        }
    } while (com != CMD_EXIT);

    OnThreadDestroy();
    return 0;
}

// One run of the stream: after OnThreadStartPlay, poll for a command before
// every sample. Without one, get a sample (on failure, such as a decommitted
// allocator, pause 1 ms and poll again), fill it and deliver it. CMD_PAUSE and
// CMD_RUN are answered and the run goes on; CMD_STOP is left pending for
// ThreadProc and ends the run.
HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    Command com;
    do {
        while (!CheckRequest(&com)) {
            IMediaSample* pSample = NULL;
            HRESULT hr = GetDeliveryBuffer(&pSample, NULL, NULL, 0);
            if (FAILED(hr)) {
                if (pSample != NULL) {
                    pSample->Release();
                }
                Sleep(1);
                continue;
            }
            hr = FillBuffer(pSample);
            if (hr == S_OK) {
                hr = Deliver(pSample);
                pSample->Release();
                if (hr != S_OK) {
                    // Downstream refused the sample (flushing, stopping or
                    // an error it reports itself): this run is over.
                    return S_OK;
                }
            } else if (hr == S_FALSE) {
                pSample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                pSample->Release();
                DeliverEndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        if (com == CMD_RUN || com == CMD_PAUSE) {
            Reply(S_OK);
        } else if (com != CMD_STOP) {
            Reply(static_cast<DWORD>(E_UNEXPECTED));
        }
    } while (com != CMD_STOP);
    return S_FALSE;
}
