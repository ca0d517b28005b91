// CSourceSeeking: the IMediaSeeking store of a source pin. It keeps the
// start, stop, duration and rate in media time (100 ns units, the only time
// format) and leaves acting on a change to the derived class's ChangeStart,
// ChangeStop and ChangeRate.
//
// A pin offers it by deriving from both its pin class and this one,
// constructing this part with the pin's IPin as owner (so that every
// IUnknown call on IMediaSeeking lands on the pin), and routing
// IID_IMediaSeeking in its NonDelegatingQueryInterface to this class's.
//
// Lock map
//   m_pLock (not owned; the pin's stream lock, taken after the filter's state
//   lock) guards m_rtDuration, m_rtStart, m_rtStop and m_dRateSeeking.
//   m_dwSeekingCaps: set at construction; a derived class may change it
//   before the pin is connected, read without a lock.
//   ChangeStart, ChangeStop and ChangeRate are called without m_pLock held,
//   so that they may wait for the streaming thread.
// Threads
//   Every method: graph and application threads.
#pragma once

#include "platform/platform.h"
#include "platform/critsec.h"
#include "frame/unknown.h"

class CSourceSeeking : public IMediaSeeking, public CUnknown {
public:
    DECLARE_IUNKNOWN

    // IMediaSeeking, else CUnknown's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaSeeking
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    // S_OK when every asked capability is ours, else S_FALSE.
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    // E_NOTIMPL: only the derived pin knows where its stream is.
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override;
    // Either pointer may be null.
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    // Either pointer may be null: earliest 0, latest the duration.
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    // Stores the rate, then ChangeRate.
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    // Always 0.
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

protected:
    // pUnk is the owner (the pin's IPin); pLock the lock of the stored values.
    CSourceSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr, CCritSec* pLock);

    // Called after a new start, stop or rate has been stored.
    virtual HRESULT ChangeStart() = 0;
    virtual HRESULT ChangeStop() = 0;
    virtual HRESULT ChangeRate() = 0;

    REFERENCE_TIME m_rtDuration; // m_pLock
    REFERENCE_TIME m_rtStart;    // m_pLock
    REFERENCE_TIME m_rtStop;     // m_pLock
    double m_dRateSeeking;       // m_pLock
    DWORD m_dwSeekingCaps;       // constant once connected
    CCritSec* m_pLock;           // not owned
};
