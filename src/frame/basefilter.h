// CBaseFilter: IBaseFilter, IMediaFilter, IPersist and IAMovieSetup for a
// filter whose pins derive from CBasePin.
//
// Locks: m_pLock is the filter's state lock, supplied by the derived class
// (CSource hands in its m_cStateLock). It guards m_State, m_tStart, m_pClock,
// m_pGraph, m_pSink and m_pName. Stop, Pause and Run hold it while they call
// the pins' Inactive, Active and Run, so a pin may wait there for its worker
// thread: a worker thread must therefore never take the state lock.
// m_PinVersion is interlocked. NotifyEvent reads m_pSink without the lock
// (a worker thread calls it); the graph changes m_pSink only through
// JoinFilterGraph, while the filter is stopped.
//
// Threads: the graph's threads call the IBaseFilter methods; worker threads
// call NotifyEvent.
#pragma once

#include "platform/critsec.h"
#include "frame/setup.h"
#include "frame/unknown.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
public:
    // pLock is the state lock (not owned); clsid is what GetClassID reports.
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN

    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, else CUnknown's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // The pins, counted from 0. Called under the state lock.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    // Registration description for IAMovieSetup; none by default.
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Sends an event to the graph through its IMediaEventSink. EC_COMPLETE
    // carries this filter's IBaseFilter as its second parameter. E_NOTIMPL
    // while the filter is in no graph (or the graph takes no events).
    HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);

    BOOL IsActive();
    BOOL IsStopped();

    // Invalidates the pin enumerators: call when the set of pins changes.
    void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }
    virtual LONG GetPinVersion() { return m_PinVersion; }

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

protected:
    friend class CBasePin;
    friend class CEnumPins;

    FILTER_STATE m_State;      // state lock
    IReferenceClock* m_pClock; // counted; state lock
    REFERENCE_TIME m_tStart;   // stream time offset of the last Run; state lock
    CLSID m_clsid;
    CCritSec* m_pLock;          // the state lock, not owned
    WCHAR* m_pName;             // name given by JoinFilterGraph, or null; state lock
    IFilterGraph* m_pGraph;     // not counted (the graph holds us)
    IMediaEventSink* m_pSink;   // the graph's, not counted
    volatile LONG m_PinVersion; // interlocked
};
