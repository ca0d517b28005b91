// CTestSink: a renderer-like test filter with one input pin ("In") that
// records every call an upstream output pin makes on it.
//
// Use:
//   CTestSink* pSink = CTestSink::Create();      // one reference, ours
//   pSink->SetOwnAllocator(false);                // before connecting
//   source pin->Connect(pSink->InputPin(), NULL);
//   pSink->Pause(); source->Pause();              // sink first, as a graph does
//   pSink->WaitFor(SinkCall::EndOfStream, 1, 5000);
//   pSink->Stop(); source->Stop();
//   for (const SinkEvent& e : pSink->Events()) ...
//   pSink->Release();
//
// What it records (SinkEvent, in call order): ReceiveConnection (with the
// offered type), NotifyAllocator (allocator identity, read-only flag, its
// properties), Receive (the bytes, the GetTime result and times, sync point,
// discontinuity, preroll, and what Receive returned), EndOfStream, BeginFlush,
// EndFlush, NewSegment (start, stop, rate), Disconnect.
//
// What it can be told:
//   SetOwnAllocator(true/false): GetAllocator hands out an allocator of its
//     own (created from CLSID_MemoryAllocator on first use; OwnAllocator()
//     shows which one) or fails with VFW_E_NO_ALLOCATOR. Default: own one.
//   SetAllocatorRequirements(p): GetAllocatorRequirements reports *p, or
//     E_NOTIMPL when p is null (the default).
//   SetAcceptedType(pmt): CheckMediaType accepts only types equal to *pmt;
//     null (the default) accepts every type.
//   SetBlockReceive(true): each Receive waits until SetBlockReceive(false),
//     BeginFlush or the sink's Stop; WaitForBlocked tells that a Receive is
//     waiting. A Receive released by a flush returns S_FALSE, by Stop
//     VFW_E_WRONG_STATE.
//   SetReceiveResult(hr): Receive records the sample and returns hr instead
//     of S_OK (S_FALSE, a failure...).
//   SetHoldSamples(true): Receive keeps a reference to every sample it
//     accepts while active until ReleaseHeldSamples, the start of a flush
//     (as a renderer gives its buffers back then) or the sink's end, so that
//     the upstream allocator runs out of buffers and its GetBuffer blocks;
//     WaitForHeld tells when it holds that many. A sample refused (while
//     flushing or stopped) is not kept.
// Like a renderer, Receive returns VFW_E_WRONG_STATE while the sink is
// stopped and S_FALSE while it is flushing (the sample is still recorded).
//
// Thread safety: every method may be called from any thread; the recording
// has its own mutex, never held while calling out of the sink.
#pragma once

#include "frame/frame.h"

#include <condition_variable>
#include <mutex>
#include <vector>

enum class SinkCall {
    ReceiveConnection,
    NotifyAllocator,
    Receive,
    EndOfStream,
    BeginFlush,
    EndFlush,
    NewSegment,
    Disconnect,
};

struct SinkEvent {
    explicit SinkEvent(SinkCall c) : call(c) {}

    SinkCall call;
    // Receive
    std::vector<BYTE> bytes;
    HRESULT hrTime = E_FAIL; // what GetTime returned
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    bool bSyncPoint = false;
    bool bDiscontinuity = false;
    bool bPreroll = false;
    HRESULT hrReturned = S_OK; // what Receive answered
    // NewSegment (tStart, tStop above) and the rate
    double dRate = 0;
    // NotifyAllocator: identity only, not counted
    IMemAllocator* pAllocator = nullptr;
    BOOL bReadOnly = FALSE;
    ALLOCATOR_PROPERTIES props = {};
    // ReceiveConnection
    GUID majortype = GUID_NULL;
    GUID subtype = GUID_NULL;
};

class CTestSinkPin;

class CTestSink : public CBaseFilter {
public:
    // A new sink with one reference held by the caller.
    static CTestSink* Create();

    IPin* InputPin();

    // Configuration (see above).
    void SetOwnAllocator(bool bOwn);
    void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES* pProps);
    void SetAcceptedType(const AM_MEDIA_TYPE* pmt);
    void SetBlockReceive(bool bBlock);
    void SetReceiveResult(HRESULT hr);
    void SetHoldSamples(bool bHold);
    void ReleaseHeldSamples();

    // The allocator GetAllocator handed out, if any (not counted).
    IMemAllocator* OwnAllocator();
    // The allocator of the last NotifyAllocator, if any (not counted).
    IMemAllocator* NotifiedAllocator();

    // Observation.
    std::vector<SinkEvent> Events();
    std::vector<SinkCall> Calls();
    size_t CountOf(SinkCall call);
    void ClearEvents();
    // TRUE once at least count calls of that kind were recorded.
    bool WaitFor(SinkCall call, size_t count, DWORD dwTimeoutMs);
    // TRUE once a Receive is waiting because of SetBlockReceive.
    bool WaitForBlocked(DWORD dwTimeoutMs);
    // Samples held now (SetHoldSamples); TRUE once at least count are held.
    size_t HeldCount();
    bool WaitForHeld(size_t count, DWORD dwTimeoutMs);

    // CBaseFilter
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

private:
    friend class CTestSinkPin;
    CTestSink();
    ~CTestSink() override;

    void Record(SinkEvent e);
    // Waits while Receive should block; the reason it stopped waiting.
    HRESULT BlockIfTold();
    void HoldIfTold(IMediaSample* pSample);
    void SetActive(bool bActive);
    void SetFlushing(bool bFlushing);

    CCritSec m_csFilter; // the filter's state lock
    CTestSinkPin* m_pPin;

    std::mutex m_mutex; // everything below
    std::condition_variable m_changed;
    std::vector<SinkEvent> m_events;
    bool m_bOwnAllocator = true;
    bool m_bHasRequirements = false;
    ALLOCATOR_PROPERTIES m_requirements = {};
    bool m_bBlock = false;
    bool m_bBlocked = false;
    bool m_bActive = false;
    bool m_bFlushing = false;
    HRESULT m_hrReceive = S_OK;
    bool m_bHold = false;
    std::vector<IMediaSample*> m_held;             // counted
    IMemAllocator* m_pOwnAllocator = nullptr;      // counted
    IMemAllocator* m_pNotifiedAllocator = nullptr; // counted
    CMediaType* m_pAccepted = nullptr;
};
