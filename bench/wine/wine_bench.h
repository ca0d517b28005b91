// Shared by the benchmarks under Wine: a clock, pins, a counting Sample
// Grabber callback, the grabber-and-Null-Renderer tail of a graph, and a run
// to the end of the stream. Each program prints one JSON object a line.
//
// Thread safety: CCountingGrabber's SampleCB runs on the upstream filter's
// streaming thread; its counts are interlocked, the seek mark is set and read
// through an event. Everything else is called from the program's one thread.
#pragma once

#include "platform/platform.h"

#include <qedit.h>

#include <cstdint>

namespace WineBench {

// A new KvTrksRd filter from KvTrksRd.dll beside the program, through its
// class factory.
HRESULT CreateReaderFilter(IBaseFilter** ppFilter);

// Seconds on the performance counter.
double Now();

// The first pin of a filter in this direction (a new reference), or null.
IPin* FirstPin(IBaseFilter* pFilter, PIN_DIRECTION dir);

// Counts what passes the Sample Grabber. Armed, it also notes the time of
// the first sample stamped from 0 (the first of a new run after a seek) and
// signals.
class CCountingGrabber : public ISampleGrabberCB {
public:
    CCountingGrabber();
    ~CCountingGrabber();

    LONG Samples() const { return m_cSamples; }
    LONGLONG Bytes() const;
    void Arm();
    // The time (Now()) of the first new-run sample after Arm, or 0 on timeout.
    double WaitForNewRun(DWORD dwTimeoutMs);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double SampleTime, IMediaSample* pSample) override;
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

private:
    volatile LONG m_cSamples = 0;
    volatile LONG m_cbLow = 0; // bytes, in two interlocked halves
    volatile LONG m_cbHigh = 0;
    volatile LONG m_bArmed = 0;
    double m_tNewRun = 0; // written before m_hNewRun is set
    HANDLE m_hNewRun;
};

// Adds Wine's Null Renderer to the graph and connects pOut to it directly,
// through Wine's Sample Grabber (calling back pGrabber, no buffering) unless
// pGrabber is null.
HRESULT AddSinkTail(IGraphBuilder* pGraph, IPin* pOut, CCountingGrabber* pGrabber);

// No reference clock: the renderer does not wait.
HRESULT RemoveClock(IGraphBuilder* pGraph);

// Runs the graph until EC_COMPLETE (or an error, or the timeout) and stops
// it; *pSeconds gets the time from Run to the event. S_OK on completion.
HRESULT RunToEnd(IGraphBuilder* pGraph, DWORD dwTimeoutMs, double* pSeconds);

} // namespace WineBench
