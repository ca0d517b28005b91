// CBenchSink: a renderer-like filter with one input pin that throws every
// sample away, as a null renderer does, while counting what it got. It
// offers no allocator, so the source brings its own (the platform's memory
// allocator).
//
// What it tells: pieces and bytes received, the end of stream, and, for the
// seek benchmark, when the first sample after a flush arrived. It can also
// call a hook on its first Receive and at the end of stream, so that the
// benchmark counts allocations over the steady state only.
//
// Thread safety: Receive, EndOfStream and the flush run on the source's
// threads; the counters are atomics and the waits use one mutex, never held
// while calling out.
#pragma once

#include "frame/frame.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class CBenchSinkPin;

class CBenchSink : public CBaseFilter {
public:
    // A new sink with one reference for the caller.
    static CBenchSink* Create();

    IPin* InputPin();

    // Called on the first Receive after Reset and at the end of stream.
    void SetWindowHook(void (*pfnHook)(bool bEnd)) { m_pfnHook = pfnHook; }

    // Clears the counts and the end of stream before a run.
    void Reset();
    bool WaitForEndOfStream(DWORD dwTimeoutMs);
    uint64_t Pieces() const { return m_cPieces.load(); }
    uint64_t Bytes() const { return m_cBytes.load(); }

    // Seeking: Arm, then WaitForFirstAfterFlush gives the steady-clock time
    // (ns) of the first Receive after the next EndFlush, or 0 on timeout;
    // *prtStart gets that sample's start time.
    void Arm();
    int64_t WaitForFirstAfterFlush(DWORD dwTimeoutMs, REFERENCE_TIME* prtStart);

    // CBaseFilter
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

private:
    friend class CBenchSinkPin;
    CBenchSink();
    ~CBenchSink() override;

    void OnReceive(IMediaSample* pSample);
    void OnEndOfStream();
    void OnEndFlush();

    CCritSec m_csFilter; // the filter's state lock
    CBenchSinkPin* m_pPin;
    void (*m_pfnHook)(bool bEnd) = nullptr;

    std::atomic<uint64_t> m_cPieces{0};
    std::atomic<uint64_t> m_cBytes{0};
    std::atomic<bool> m_bFlushed{false};

    std::mutex m_mutex; // the three below
    std::condition_variable m_changed;
    bool m_bEndOfStream = false;
    int64_t m_nsFirstAfterFlush = 0;
    REFERENCE_TIME m_rtFirstAfterFlush = 0;
};
