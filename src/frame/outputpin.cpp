/*
 * Connects an output pin to a downstream input pin, then passes samples and stream events to it.
 * CheckConnect obtains m_pInputPin first, because CompleteConnect negotiates m_pAllocator through
 * it; BreakConnect gives both references back. Buffers and samples travel through those two
 * pointers, while end of stream, flush and new segment calls go to the peer pin in m_Connected.
 * Active and Inactive commit and decommit the allocator, which bounds the time in which
 * GetDeliveryBuffer can obtain buffers.
 */
#include "frame/outputpin.h"

#include "trace/trace.h"

CBaseOutputPin::CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT), m_pAllocator(NULL),
      m_pInputPin(NULL) {}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) {
        return hr;
    }
    IMemInputPin* pInputPin = NULL;
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInputPin));
    if (FAILED(hr)) {
        return hr;
    }
    // A reference from an earlier check may still be held. It is released only once the new query
    // has succeeded, so a failed query leaves the old pointer intact.
    if (m_pInputPin != NULL) {
        m_pInputPin->Release();
    }
    m_pInputPin = pInputPin;
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
    // DecideAllocator nulls m_pAllocator without releasing it, so BreakConnect must already have
    // released any earlier allocator.
    return DecideAllocator(m_pInputPin, &m_pAllocator);
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator != NULL) {
        // The downstream pin may or may not decommit the connection's
        // allocator; a committed allocator would keep its buffers.
        HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr)) {
            return hr;
        }
        m_pAllocator->Release();
        m_pAllocator = NULL;
    }
    if (m_pInputPin != NULL) {
        m_pInputPin->Release();
        m_pInputPin = NULL;
    }
    return S_OK;
}

// One candidate allocator: size it from the input pin's request and offer it.
HRESULT CBaseOutputPin::OfferAllocator(IMemInputPin* pPin, IMemAllocator* pAlloc,
                                       const ALLOCATOR_PROPERTIES& propRequest) {
    // Works on a copy because DecideBufferSize may change the structure; a second candidate then
    // starts from the input pin's original request.
    ALLOCATOR_PROPERTIES prop = propRequest;
    HRESULT hr = DecideBufferSize(pAlloc, &prop);
    if (FAILED(hr)) {
        return hr;
    }
    // FALSE tells the input pin that the samples are not read-only.
    return pPin->NotifyAllocator(pAlloc, FALSE);
}

// The input pin's allocator is preferred: it may hand out buffers the
// downstream filter can use without a copy. When it has none, or refuses the
// size we need, or does not accept its own allocator sized by us, we create
// the standard memory allocator and offer that instead.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (ppAlloc == NULL) {
        return E_POINTER;
    }
    *ppAlloc = NULL;
    if (pPin == NULL) {
        return E_POINTER;
    }

    ALLOCATOR_PROPERTIES propRequest = {};
    // Its result is only advice: many pins have no requirements.
    pPin->GetAllocatorRequirements(&propRequest);
    // A pin that leaves the request untouched yields all zeros: cbAlign becomes 1, while the zero
    // count, size and prefix reach DecideBufferSize as they are.
    if (propRequest.cbAlign == 0) {
        propRequest.cbAlign = 1;
    }

    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc != NULL) {
        hr = OfferAllocator(pPin, *ppAlloc, propRequest);
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
    }
    // Tests the pointer rather than hr, so a refused allocator is released before InitAllocator
    // overwrites the pointer.
    if (*ppAlloc != NULL) {
        (*ppAlloc)->Release();
        *ppAlloc = NULL;
    }

    // Overwrites the first candidate's error; on failure the caller sees only the fallback's
    // result.
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = OfferAllocator(pPin, *ppAlloc, propRequest);
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
    }
    if (*ppAlloc != NULL) {
        (*ppAlloc)->Release();
        *ppAlloc = NULL;
    }
    return hr;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    if (ppAlloc == NULL) {
        return E_POINTER;
    }
    *ppAlloc = NULL;
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, NULL, CLSCTX_INPROC_SERVER,
                                  IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
    if (FAILED(hr)) {
        *ppAlloc = NULL;
    }
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    if (ppSample == NULL) {
        return E_POINTER;
    }
    if (m_pAllocator == NULL) {
        *ppSample = NULL;
        return E_NOINTERFACE;
    }
    // May block until a buffer is free. On success the caller owns a reference to the sample and
    // must release it.
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (m_pInputPin == NULL) {
        return VFW_E_NOT_CONNECTED;
    }
    // The result is passed on unchanged, S_FALSE included: CSourceStream's loop ends its run on
    // anything but S_OK.
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    KV_TRACE("filter {} end of stream", m_pFilter);
    if (m_Connected == NULL) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    if (m_Connected == NULL) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    if (m_Connected == NULL) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
    if (m_Connected == NULL) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_Connected->NewSegment(tStart, tStop, dRate);
}

HRESULT CBaseOutputPin::Active() {
    if (m_pAllocator == NULL) {
        return VFW_E_NO_ALLOCATOR;
    }
    // CSourceStream::Active calls this before it creates the worker, so buffers are available when
    // filling starts.
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (m_pAllocator == NULL) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}
