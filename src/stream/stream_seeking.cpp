// Seeking and rate: the seeking overrides and the restart of streaming.
//
// The base seeking part stores a new start, stop or rate under m_csStream
// (its m_pLock) and then calls ChangeStart, ChangeStop or ChangeRate without
// it. Those restart the worker so that the start of play runs again with the
// new values. Every wait for the worker here happens with neither the
// filter's state lock nor m_csStream held: the worker takes m_csStream in
// each fill, and a graph thread holding the state lock may itself be waiting
// for the worker.
#include "stream/kv_tracks_stream.h"

#include "platform/relaxed.h"

STDMETHODIMP CKvTracksStream::GetDuration(LONGLONG* pDuration) {
    if (pDuration == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csStream);
    *pDuration = m_rtDuration;
    return S_OK;
}

// The media position of the next sample: the new start right after a seek,
// then advanced by every filled sample.
STDMETHODIMP CKvTracksStream::GetCurrentPosition(LONGLONG* pCurrent) {
    if (pCurrent == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csStream);
    *pCurrent = RelaxedLoad(m_rtPosition);
    return S_OK;
}

// Only rates above 1.0 are taken; 1.0 itself, slower rates, reverse rates
// and NaN are refused without a change. The base class's SetRate, which
// would call ChangeRate, is not used.
STDMETHODIMP CKvTracksStream::SetRate(double dRate) {
    if (!(dRate > 1.0)) {
        KV_TRACE("filter {} seeking rate {} refused: only rates above 1.0", m_pFilter, dRate);
        return E_INVALIDARG;
    }
    KV_TRACE("filter {} seeking rate {}", m_pFilter, dRate);
    {
        CAutoLock lock(&m_csStream);
        m_dRateSeeking = dRate;
    }
    RestartStreaming();
    return S_OK;
}

// A new start position (SetPositions has stored m_rtStart):
// 1. A DSS source holds its positions: a fill still running before the
//    worker stops must not move them. The start of play clears the mark.
// 2. Without a worker there is nothing more to do; the next start of play
//    picks the new start up.
// 3. Flush downstream, which releases a worker blocked in delivery, and stop
//    the worker's processing loop.
// 4. With the worker idle, the position becomes the new start and the stream
//    time 0, so that GetCurrentPosition reports the new start at once.
// 5. End the flush and run the worker again; it enters the processing loop,
//    which begins with the start of play.
HRESULT CKvTracksStream::ChangeStart() {
    BOOL bDss = FALSE;
    REFERENCE_TIME rtStart = 0;
    {
        // The start SetPositions has just stored (or a later one, whose own
        // ChangeStart restarts again after us).
        CAutoLock lock(&m_csStream);
        bDss = IsDssPassThrough();
        rtStart = m_rtStart;
    }
    if (bDss) {
        RelaxedStore(m_bHoldPosition, BOOL(TRUE));
    }
    KV_TRACE("filter {} seek: start {}", m_pFilter, rtStart);
    RestartWorker(&rtStart);
    return S_OK;
}

HRESULT CKvTracksStream::ChangeStop() {
    if (Kv::Trace::On()) {
        CAutoLock lock(&m_csStream); // m_rtStop's guard
        KV_TRACE("filter {} seek: stop {}", m_pFilter, m_rtStop);
    }
    RestartStreaming();
    return S_OK;
}

// Repairs a rate of 0 or less to 1.0 and reports that with E_FAIL; any other
// rate restarts the stream with it.
HRESULT CKvTracksStream::ChangeRate() {
    {
        CAutoLock lock(&m_csStream);
        if (m_dRateSeeking <= 0.0) {
            KV_TRACE("filter {} seeking rate {} repaired to 1.0", m_pFilter, m_dRateSeeking);
            m_dRateSeeking = 1.0;
            return E_FAIL;
        }
    }
    RestartStreaming();
    return S_OK;
}

void CKvTracksStream::RestartStreaming() {
    RestartWorker(nullptr);
}

// Flush, CMD_STOP, (new position), end of flush, CMD_RUN; nothing without a
// worker. prtNewStart, when given, is the position the next run starts
// from. The results of the calls are not examined: a downstream pin that
// refuses the flush changes nothing about the restart.
//
// The thread's caller lock m_AccessLock (re-entrant; CallWorker takes it
// again) is held for the whole sequence, so that it is one step for every
// other caller of the worker:
// - Two restarts do not interleave. Otherwise one restart's end of flush
//   could end the flush of another that has yet to stop the worker, which
//   then waits for CMD_STOP while the worker waits in a downstream Receive
//   that nothing releases any more.
// - The CMD_STOP and CMD_EXIT of the filter's Inactive cannot land between
//   our CMD_STOP and CMD_RUN. Otherwise our CMD_RUN would revive the
//   processing loop after Inactive stopped it, and Inactive would wait
//   forever for a worker that never sees its CMD_EXIT.
// The worker never takes this lock, so holding it cannot block the worker;
// downstream, BeginFlush and EndFlush do not call back into this pin. No
// other lock is taken while it is held: the new position is stored without
// m_csStream, which is safe because the worker is idle then.
void CKvTracksStream::RestartWorker(const REFERENCE_TIME* prtNewStart) {
    CAutoLock lock(&m_AccessLock);
    if (!ThreadExists()) {
        return;
    }
    DeliverBeginFlush();
    CallWorker(CMD_STOP);
    if (prtNewStart != nullptr) {
        // GetCurrentPosition may read the positions at any time, hence the
        // whole (relaxed atomic) stores.
        RelaxedStore(m_rtPosition, *prtNewStart);
        RelaxedStore(m_rtStreamTime, REFERENCE_TIME(0));
    }
    DeliverEndFlush();
    CallWorker(CMD_RUN);
}
