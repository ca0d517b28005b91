/*
 * Implements a DirectShow sink filter for tests that logs what the upstream pin does to it and can
 * be told to refuse types, stall, fail or keep samples. The input pin turns incoming calls into
 * SinkEvent records and passes them to the filter, which holds the log and the settings under
 * m_mutex. A sample goes through HoldIfTold, then BlockIfTold, and is logged last with the answer
 * it got. Changes that a waiter may depend on notify m_changed, which serves both the test's timed
 * waits and a blocked Receive. The pin must be active before samples are accepted.
 */
#include "support/graph/test_sink.h"

#include <chrono>

namespace {

// {5E0C8A41-7D2B-4E51-9A0F-3C6B1D2E7F10}
const GUID CLSID_KvTestSink = {
    0x5e0c8a41, 0x7d2b, 0x4e51, {0x9a, 0x0f, 0x3c, 0x6b, 0x1d, 0x2e, 0x7f, 0x10}};

// The caller holds the lock; wait_for drops it while sleeping and tests pred under it. The result
// is pred's last value, so a condition that already holds gives true even with a timeout of 0.
template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DWORD dwTimeoutMs,
               Pred pred) {
    return cv.wait_for(lock, std::chrono::milliseconds(dwTimeoutMs), pred);
}

} // namespace

// The input pin: IPin through CBasePin, IMemInputPin here; every call is
// recorded on the filter.
class CTestSinkPin : public CBasePin, public IMemInputPin {
public:
    CTestSinkPin(CTestSink* pSink, HRESULT* phr)
        : CBasePin(TEXT("test sink pin"), pSink, &pSink->m_csFilter, phr, L"In", PINDIR_INPUT),
          m_pSink(pSink) {}

    // CBasePin and IMemInputPin each bring an IUnknown; this one set of overrides serves both.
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

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        // SetAcceptedType deletes the old type under this lock, so the comparison must finish
        // before the lock is given up.
        std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
        if (m_pSink->m_pAccepted == nullptr) {
            return S_OK;
        }
        return *m_pSink->m_pAccepted == *pmt ? S_OK : S_FALSE;
    }

    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override {
        SinkEvent e(SinkCall::ReceiveConnection);
        if (pmt != NULL) {
            e.majortype = pmt->majortype;
            e.subtype = pmt->subtype;
        }
        // Logged before the base class decides, so a refused connection attempt shows up too.
        m_pSink->Record(e);
        return CBasePin::ReceiveConnection(pConnector, pmt);
    }

    STDMETHODIMP Disconnect() override {
        m_pSink->Record(SinkEvent(SinkCall::Disconnect));
        return CBasePin::Disconnect();
    }

    // Drops the allocator of this connection only; m_pOwnAllocator stays, and the next connection
    // is offered the same one. The pointer is taken out under the lock and released after it,
    // because a last Release runs the allocator's own code. A second call finds null and releases
    // nothing.
    HRESULT BreakConnect() override {
        IMemAllocator* pNotified = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
            pNotified = m_pSink->m_pNotifiedAllocator;
            m_pSink->m_pNotifiedAllocator = nullptr;
        }
        if (pNotified != nullptr) {
            pNotified->Release();
        }
        return CBasePin::BreakConnect();
    }

    HRESULT Active() override {
        m_pSink->SetActive(true);
        return S_OK;
    }
    HRESULT Inactive() override {
        // Also wakes a Receive stalled in BlockIfTold, without which the upstream worker could not
        // finish while the sink stops.
        m_pSink->SetActive(false);
        return S_OK;
    }

    STDMETHODIMP EndOfStream() override {
        m_pSink->Record(SinkEvent(SinkCall::EndOfStream));
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override {
        // Logged before the flag is set, so a Receive that this flush wakes comes after BeginFlush
        // in the log.
        m_pSink->Record(SinkEvent(SinkCall::BeginFlush));
        m_pSink->SetFlushing(true);
        return S_OK;
    }
    STDMETHODIMP EndFlush() override {
        // Cleared before the call is logged, so a test that has waited for EndFlush finds the sink
        // accepting samples again.
        m_pSink->SetFlushing(false);
        m_pSink->Record(SinkEvent(SinkCall::EndFlush));
        return S_OK;
    }
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
        SinkEvent e(SinkCall::NewSegment);
        e.tStart = tStart;
        e.tStop = tStop;
        e.dRate = dRate;
        m_pSink->Record(e);
        return CBasePin::NewSegment(tStart, tStop, dRate);
    }

    // IMemInputPin
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override {
        if (ppAllocator == NULL) {
            return E_POINTER;
        }
        *ppAllocator = NULL;
        // Held across the creation, so two callers cannot both create an allocator.
        std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
        if (!m_pSink->m_bOwnAllocator) {
            return VFW_E_NO_ALLOCATOR;
        }
        if (m_pSink->m_pOwnAllocator == nullptr) {
            HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, NULL, CLSCTX_INPROC_SERVER,
                                          IID_IMemAllocator,
                                          reinterpret_cast<void**>(&m_pSink->m_pOwnAllocator));
            if (FAILED(hr)) {
                m_pSink->m_pOwnAllocator = nullptr;
                return hr;
            }
        }
        // This reference is the caller's; the sink keeps its own until it is destroyed.
        m_pSink->m_pOwnAllocator->AddRef();
        *ppAllocator = m_pSink->m_pOwnAllocator;
        return S_OK;
    }

    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override {
        if (pAllocator == NULL) {
            return E_POINTER;
        }
        SinkEvent e(SinkCall::NotifyAllocator);
        e.pAllocator = pAllocator;
        e.bReadOnly = bReadOnly;
        pAllocator->GetProperties(&e.props);
        // Taken before the old reference is dropped, so being notified of the same allocator twice
        // is harmless: the sink's references go from 1 to 2 and back to 1.
        pAllocator->AddRef();
        IMemAllocator* pOld = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
            pOld = m_pSink->m_pNotifiedAllocator;
            m_pSink->m_pNotifiedAllocator = pAllocator;
        }
        if (pOld != nullptr) {
            pOld->Release();
        }
        m_pSink->Record(e);
        return S_OK;
    }

    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override {
        if (pProps == NULL) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
        if (!m_pSink->m_bHasRequirements) {
            return E_NOTIMPL;
        }
        *pProps = m_pSink->m_requirements;
        return S_OK;
    }

    STDMETHODIMP Receive(IMediaSample* pSample) override {
        if (pSample == NULL) {
            return E_POINTER;
        }
        SinkEvent e(SinkCall::Receive);
        BYTE* pData = NULL;
        LONG cbData = pSample->GetActualDataLength();
        if (SUCCEEDED(pSample->GetPointer(&pData)) && pData != NULL && cbData > 0) {
            // Copied, because upstream may refill the buffer once the sample is released.
            e.bytes.assign(pData, pData + cbData);
        }
        // The result is kept because it tells which times are valid: a sample may have no stop
        // time, or no times at all.
        e.hrTime = pSample->GetTime(&e.tStart, &e.tStop);
        // These queries answer no with S_FALSE, which SUCCEEDED would take for yes.
        e.bSyncPoint = pSample->IsSyncPoint() == S_OK;
        e.bDiscontinuity = pSample->IsDiscontinuity() == S_OK;
        e.bPreroll = pSample->IsPreroll() == S_OK;
        m_pSink->HoldIfTold(pSample);
        e.hrReturned = m_pSink->BlockIfTold();
        // A stalled sample is therefore missing from the log until it is let go; use
        // WaitForBlocked to detect it. Refused samples are logged as well, told apart by
        // hrReturned.
        m_pSink->Record(e);
        return e.hrReturned;
    }

    STDMETHODIMP ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                 LONG* nSamplesProcessed) override {
        if (pSamples == NULL || nSamplesProcessed == NULL) {
            return E_POINTER;
        }
        HRESULT hr = S_OK;
        *nSamplesProcessed = 0;
        // Counts only samples answered with S_OK. With three samples and S_FALSE for the second,
        // the count is 1 and S_FALSE is returned.
        while (*nSamplesProcessed < nSamples) {
            hr = Receive(pSamples[*nSamplesProcessed]);
            if (hr != S_OK) {
                break;
            }
            ++*nSamplesProcessed;
        }
        return hr;
    }

    // Says that Receive may stall, as BlockIfTold does without a time limit.
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

private:
    // Not a counted reference: the filter owns the pin and deletes it in its destructor.
    CTestSink* m_pSink;
};

CTestSink* CTestSink::Create() {
    CTestSink* pSink = new CTestSink();
    // Frame objects start at count 0; this first reference belongs to the caller, whose last
    // Release destroys the sink.
    pSink->NonDelegatingAddRef();
    return pSink;
}

CTestSink::CTestSink()
    : CBaseFilter(TEXT("test sink"), NULL, &m_csFilter, CLSID_KvTestSink), m_pPin(nullptr) {
    HRESULT hr = S_OK;
    m_pPin = new CTestSinkPin(this, &hr);
}

CTestSink::~CTestSink() {
    // Goes first, while the allocator references are still held, since the last Release of a
    // sample hands its buffer back to its allocator.
    ReleaseHeldSamples();
    delete m_pPin;
    if (m_pOwnAllocator != nullptr) {
        m_pOwnAllocator->Release();
    }
    if (m_pNotifiedAllocator != nullptr) {
        m_pNotifiedAllocator->Release();
    }
    delete m_pAccepted;
}

IPin* CTestSink::InputPin() {
    return m_pPin;
}

CBasePin* CTestSink::GetPin(int n) {
    return n == 0 ? m_pPin : nullptr;
}

void CTestSink::SetOwnAllocator(bool bOwn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bOwnAllocator = bOwn;
}

// Null withdraws the requirements, and GetAllocatorRequirements then answers E_NOTIMPL.
void CTestSink::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES* pProps) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHasRequirements = pProps != nullptr;
    if (pProps != nullptr) {
        m_requirements = *pProps;
    }
}

void CTestSink::SetAcceptedType(const AM_MEDIA_TYPE* pmt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    delete m_pAccepted;
    // The sink keeps its own copy; null goes back to accepting every type.
    m_pAccepted = pmt != nullptr ? new CMediaType(*pmt) : nullptr;
}

void CTestSink::SetBlockReceive(bool bBlock) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bBlock = bBlock;
    m_changed.notify_all();
}

void CTestSink::SetReceiveResult(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hrReceive = hr;
}

// Turning this off only stops further holding; samples already held stay until they are released
// or flushed.
void CTestSink::SetHoldSamples(bool bHold) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bHold = bHold;
}

void CTestSink::ReleaseHeldSamples() {
    std::vector<IMediaSample*> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Emptying the list under the lock means each reference is released once, even with a
        // flush on another thread. The Release calls wait until the lock is free, as they may wake
        // an upstream thread waiting for a buffer.
        held.swap(m_held);
    }
    for (IMediaSample* pSample : held) {
        pSample->Release();
    }
}

// Under the same lock as the start of a flush, so that a sample is either
// held before the flush gives the held ones back, or refused without being
// kept.
void CTestSink::HoldIfTold(IMediaSample* pSample) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bHold && m_bActive && !m_bFlushing) {
        // The extra reference keeps the buffer out of its allocator: with three buffers and three
        // samples held, upstream waits for a fourth.
        pSample->AddRef();
        m_held.push_back(pSample);
        m_changed.notify_all();
    }
}

size_t CTestSink::HeldCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_held.size();
}

bool CTestSink::WaitForHeld(size_t count, DWORD dwTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitUntil(lock, m_changed, dwTimeoutMs, [&] { return m_held.size() >= count; });
}

// No reference is added for the caller; null until GetAllocator has first created the allocator.
IMemAllocator* CTestSink::OwnAllocator() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pOwnAllocator;
}

// Borrowed as well, and valid only until the next NotifyAllocator or the end of the connection.
IMemAllocator* CTestSink::NotifiedAllocator() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pNotifiedAllocator;
}

std::vector<SinkEvent> CTestSink::Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<SinkCall> CTestSink::Calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SinkCall> calls;
    for (const SinkEvent& e : m_events) {
        calls.push_back(e.call);
    }
    return calls;
}

size_t CTestSink::CountOf(SinkCall call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const SinkEvent& e : m_events) {
        n += e.call == call ? 1 : 0;
    }
    return n;
}

void CTestSink::ClearEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

// Counts from the last ClearEvents, not from this call: with two EndOfStream calls logged, a count
// of 2 returns at once and a count of 3 waits for one more.
bool CTestSink::WaitFor(SinkCall call, size_t count, DWORD dwTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitUntil(lock, m_changed, dwTimeoutMs, [&] {
        size_t n = 0;
        for (const SinkEvent& e : m_events) {
            n += e.call == call ? 1 : 0;
        }
        return n >= count;
    });
}

bool CTestSink::WaitForBlocked(DWORD dwTimeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitUntil(lock, m_changed, dwTimeoutMs, [&] { return m_bBlocked; });
}

// Must be called without m_mutex held, since std::mutex cannot be locked twice by one thread.
void CTestSink::Record(SinkEvent e) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(std::move(e));
    m_changed.notify_all();
}

HRESULT CTestSink::BlockIfTold() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_bBlock && m_bActive && !m_bFlushing) {
        m_bBlocked = true;
        m_changed.notify_all();
        // Ends when blocking is turned off, the sink stops or a flush begins; each of those
        // setters notifies m_changed.
        m_changed.wait(lock, [&] { return !m_bBlock || !m_bActive || m_bFlushing; });
        m_bBlocked = false;
        m_changed.notify_all();
    }
    // Checked after the wait, so the answer reflects what ended it: a stop gives
    // VFW_E_WRONG_STATE, a flush S_FALSE, and unblocking the result set by the test. A stop wins
    // over a flush.
    if (!m_bActive) {
        return VFW_E_WRONG_STATE;
    }
    if (m_bFlushing) {
        return S_FALSE;
    }
    return m_hrReceive;
}

// Stopping does not give held samples back; a flush, ReleaseHeldSamples or the destructor does.
void CTestSink::SetActive(bool bActive) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bActive = bActive;
    m_changed.notify_all();
}

// A flush gives every held sample back, as a renderer does when a flush
// begins; the references are released outside the lock.
void CTestSink::SetFlushing(bool bFlushing) {
    std::vector<IMediaSample*> held;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bFlushing = bFlushing;
        if (bFlushing) {
            held.swap(m_held);
        }
        m_changed.notify_all();
    }
    for (IMediaSample* pSample : held) {
        pSample->Release();
    }
}
