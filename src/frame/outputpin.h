// CBaseOutputPin: an output pin that delivers media samples to a downstream
// IMemInputPin through an allocator agreed at connection time.
//
// Lock map
//   Order: filter state lock (m_pLock, held by the graph's calls into the
//   filter and the pin), then any stream lock of a derived pin.
//   m_pAllocator, m_pInputPin: written under m_pLock by CheckConnect,
//   CompleteConnect and BreakConnect, which run only while the filter is
//   stopped (no worker exists then). The delivery methods read them without
//   a lock from the streaming thread while the filter is active.
// Threads
//   Connection, Active, Inactive: graph threads, under the filter state lock.
//   GetDeliveryBuffer, Deliver, DeliverEndOfStream: the streaming thread.
//   DeliverBeginFlush, DeliverEndFlush, DeliverNewSegment: a graph or seeking
//   thread, while the streaming thread may be blocked in Deliver (the flush
//   releases it).
#pragma once

#include "platform/platform.h"
#include "frame/basepin.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName);

    // Connection
    // Takes the peer's IMemInputPin after the base direction check.
    HRESULT CheckConnect(IPin* pPin) override;
    // Agrees the allocator: DecideAllocator(m_pInputPin, &m_pAllocator).
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    // Decommits and releases the allocator, releases the input pin.
    HRESULT BreakConnect() override;

    // Allocator negotiation
    // Asks the input pin for its requirements and its allocator first and
    // falls back to one of our own (InitAllocator). Each candidate is sized
    // by DecideBufferSize and offered by NotifyAllocator.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    // Creates the standard memory allocator.
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    // Sets the allocator's properties; pprop holds the input pin's request
    // (cbAlign at least 1).
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) = 0;

    // Delivery. GetDeliveryBuffer fails with E_NOINTERFACE without an
    // allocator; the others with VFW_E_NOT_CONNECTED without a peer.
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // State: Active commits the allocator (VFW_E_NO_ALLOCATOR without one),
    // Inactive decommits it, which releases a GetDeliveryBuffer blocked on it.
    HRESULT Active() override;
    HRESULT Inactive() override;

    // IPin: an output pin receives none of these.
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

protected:
    IMemAllocator* m_pAllocator;
    IMemInputPin* m_pInputPin;

private:
    HRESULT OfferAllocator(IMemInputPin* pPin, IMemAllocator* pAlloc,
                           const ALLOCATOR_PROPERTIES& propRequest);
};
