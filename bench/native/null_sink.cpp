/*
 * Implements a sink filter whose single input pin takes any media type, counts the samples and
 * bytes it receives and drops the data. The pin forwards samples, end of stream and end of flush
 * to the filter, which records them and wakes the thread waiting on m_changed. For a seek
 * measurement the order is Arm, then the seek, then the wait: the flush marks the next sample as
 * the first of the new position, and its arrival time is kept.
 */
#include "native/null_sink.h"

#include <chrono>

namespace {

// {8C1D2E3F-4A5B-4C6D-8E7F-9A0B1C2D3E4F}
const GUID CLSID_KvBenchSink = {
    0x8c1d2e3f, 0x4a5b, 0x4c6d, {0x8e, 0x7f, 0x9a, 0x0b, 0x1c, 0x2d, 0x3e, 0x4f}};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The input pin: accepts every type, has no allocator of its own.
class CBenchSinkPin : public CBasePin, public IMemInputPin {
public:
    // The pin uses the filter's own critical section as its lock.
    CBenchSinkPin(CBenchSink* pSink, HRESULT* phr)
        : CBasePin(TEXT("bench sink pin"), pSink, &pSink->m_csFilter, phr, L"In", PINDIR_INPUT),
          m_pSink(pSink) {}

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == NULL) {
            return E_POINTER;
        }
        if (riid == IID_IMemInputPin) {
            return GetInterface(static_cast<IMemInputPin*>(this), ppv);
        }
        return CBasePin::NonDelegatingQueryInterface(riid, ppv);
    }

    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT Active() override { return S_OK; }
    HRESULT Inactive() override { return S_OK; }

    STDMETHODIMP EndOfStream() override {
        m_pSink->OnEndOfStream();
        return S_OK;
    }
    // From here until EndFlush, Receive turns samples away, so data from before a seek is neither
    // counted nor timed.
    STDMETHODIMP BeginFlush() override {
        m_bFlushing.store(true);
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        m_bFlushing.store(false);
        m_pSink->OnEndFlush();
        return S_OK;
    }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
        if (ppAllocator == NULL) {
            return E_POINTER;
        }
        *ppAllocator = NULL;
        // Leaves the connecting output pin to supply the allocator itself.
        return VFW_E_NO_ALLOCATOR;
    }
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL) override {
        return pAllocator == NULL ? E_POINTER : S_OK;
    }
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Receive(IMediaSample* pSample) override {
        if (pSample == NULL) {
            return E_POINTER;
        }
        if (m_bFlushing.load()) {
            // S_FALSE tells the sender to stop sending; it is not an error code.
            return S_FALSE;
        }
        m_pSink->OnReceive(pSample);
        return S_OK;
    }
    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                 LONG* nSamplesProcessed) override {
        if (pSamples == NULL || nSamplesProcessed == NULL) {
            return E_POINTER;
        }
        *nSamplesProcessed = 0;
        HRESULT hr = S_OK;
        // Stops at the first sample not accepted and reports how many were taken: if a flush
        // begins after two of five samples, the result is S_FALSE with a count of 2.
        while (*nSamplesProcessed < nSamples) {
            hr = Receive(pSamples[*nSamplesProcessed]);
            if (hr != S_OK) {
                break;
            }
            ++*nSamplesProcessed;
        }
        return hr;
    }
    STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

private:
    CBenchSink* m_pSink;
    std::atomic<bool> m_bFlushing{false};
};

CBenchSink* CBenchSink::Create() {
    CBenchSink* pSink = new CBenchSink();
    // A new base-class object starts with no references, so this one belongs to the caller, who
    // ends it with Release.
    pSink->NonDelegatingAddRef();
    return pSink;
}

CBenchSink::CBenchSink()
    : CBaseFilter(TEXT("bench sink"), NULL, &m_csFilter, CLSID_KvBenchSink), m_pPin(nullptr) {
    HRESULT hr = S_OK;
    m_pPin = new CBenchSinkPin(this, &hr);
}

CBenchSink::~CBenchSink() {
    delete m_pPin;
}

// Adds no reference for the caller; the pin lives as long as the filter, which deletes it.
IPin* CBenchSink::InputPin() {
    return m_pPin;
}

CBasePin* CBenchSink::GetPin(int n) {
    return n == 0 ? m_pPin : nullptr;
}

// Call it before streaming starts: a piece count of 0 is also what makes the next sample trigger
// the hook for the first piece.
void CBenchSink::Reset() {
    m_cPieces.store(0);
    m_cBytes.store(0);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEndOfStream = false;
}

// Returns false on a timeout. Because the flag is kept, an end of stream that came before the call
// is still seen.
bool CBenchSink::WaitForEndOfStream(DWORD dwTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(dwTimeoutMs),
                              [&] { return m_bEndOfStream; });
}

// Clears the previous time before a seek; otherwise the wait could return at once with the result
// of the last one.
void CBenchSink::Arm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nsFirstAfterFlush = 0;
    m_bFlushed.store(false);
}

// Returns 0 on a timeout, since 0 stands for no sample yet; the start time handed out is then left
// over from before.
int64_t CBenchSink::WaitForFirstAfterFlush(DWORD dwTimeoutMs, REFERENCE_TIME* prtStart) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(dwTimeoutMs),
                       [&] { return m_nsFirstAfterFlush != 0; });
    *prtStart = m_rtFirstAfterFlush;
    return m_nsFirstAfterFlush;
}

void CBenchSink::OnReceive(IMediaSample* pSample) {
    // fetch_add returns the count before adding, so only the first piece after a Reset sees 0 and
    // opens the measuring window.
    if (m_cPieces.fetch_add(1) == 0 && m_pfnHook != nullptr) {
        m_pfnHook(false);
    }
    m_cBytes.fetch_add(uint64_t(pSample->GetActualDataLength()));
    // The plain load keeps ordinary pieces cheap, and the exchange lets exactly one sample claim
    // each flush.
    if (m_bFlushed.load(std::memory_order_relaxed) && m_bFlushed.exchange(false)) {
        // Taken before the lock, so that waiting for the mutex does not add to the measured
        // latency.
        const int64_t ns = NowNs();
        REFERENCE_TIME rtStart = 0;
        REFERENCE_TIME rtStop = 0;
        pSample->GetTime(&rtStart, &rtStop);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nsFirstAfterFlush = ns;
        m_rtFirstAfterFlush = rtStart;
        m_changed.notify_all();
    }
}

void CBenchSink::OnEndOfStream() {
    // The hook runs before the waiter is woken, so its closing figures are stored by the time the
    // waiting thread reads them.
    if (m_pfnHook != nullptr) {
        m_pfnHook(true);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bEndOfStream = true;
    m_changed.notify_all();
}

// Only marks the flush; the time is recorded when the next sample arrives in OnReceive.
void CBenchSink::OnEndFlush() {
    m_bFlushed.store(true);
}
