// CKvPosixAllocator: properties, commit and decommit, and the sample pool.
#include "mem_allocator.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "hooks.h"

namespace kv_posix {

// Serves a fixed pool of samples through SetProperties, Commit, GetBuffer and Decommit, called in
// that order. Commit divides one aligned block into equal slots with a sample for each. GetBuffer
// takes a sample off the free list, marks it as out and adds a reference to the allocator; the
// sample's last Release arrives in ReleaseBuffer, which undoes those steps. Decommit stops new
// hand-outs at once, but the memory must outlive the samples still out, so either Decommit or the
// last ReleaseBuffer after it frees the pool.
CKvPosixAllocator::CKvPosixAllocator() {
    Hooks().liveAllocators.fetch_add(1);
}

CKvPosixAllocator::~CKvPosixAllocator() {
    // No lock is needed: each sample that is out holds a reference, so a count of zero means that
    // all of them are back.
    FreePool(m_pool);
    Hooks().liveAllocators.fetch_sub(1);
}

void CKvPosixAllocator::FreePool(Pool& pool) {
    pool.samples.clear();
    // Aligned memory must be deleted with the alignment it was allocated with, so the pool carries
    // its own cbAlign. The null test makes freeing an empty pool harmless.
    if (pool.pMemory != nullptr) {
        ::operator delete(pool.pMemory, std::align_val_t(pool.cbAlign));
        pool.pMemory = nullptr;
    }
}

STDMETHODIMP CKvPosixAllocator::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMemAllocator) {
        *ppv = static_cast<IMemAllocator*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CKvPosixAllocator::AddRef() {
    return m_cRef.fetch_add(1) + 1;
}

STDMETHODIMP_(ULONG) CKvPosixAllocator::Release() {
    const ULONG remaining = m_cRef.fetch_sub(1) - 1;
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

// Checks, in order: pointers, committed, samples out, alignment (a power
// of two), then sizes (none negative, the rounded buffer within a LONG).
STDMETHODIMP CKvPosixAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                              ALLOCATOR_PROPERTIES* pActual) {
    if (pRequest == nullptr || pActual == nullptr) {
        return E_POINTER;
    }
    const ALLOCATOR_PROPERTIES request = *pRequest;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bCommitted) {
        return VFW_E_ALREADY_COMMITTED;
    }
    if (m_cOutstanding != 0) {
        return VFW_E_BUFFERS_OUTSTANDING;
    }
    // A power of two shares no bit with the number below it: 16 & 15 is 0, while 24 & 23 is 16 and
    // is rejected.
    if (request.cbAlign <= 0 || (request.cbAlign & (request.cbAlign - 1)) != 0) {
        return VFW_E_BADALIGN;
    }
    if (request.cBuffers < 0 || request.cbBuffer < 0 || request.cbPrefix < 0) {
        return E_INVALIDARG;
    }
    // Worked in 64 bits so that sums near the LONG limit cannot overflow. With cbBuffer 1000,
    // cbPrefix 10 and cbAlign 16, whole is 1025 / 16 * 16 = 1024, and the stored cbBuffer becomes
    // 1014.
    const int64_t align = request.cbAlign;
    const int64_t whole =
        (int64_t{request.cbBuffer} + request.cbPrefix + align - 1) / align * align;
    if (whole > INT32_MAX) {
        return E_INVALIDARG;
    }
    m_props = request;
    m_props.cbBuffer = static_cast<LONG>(whole - request.cbPrefix);
    m_bPropertiesSet = true;
    *pActual = m_props;
    return S_OK;
}

STDMETHODIMP CKvPosixAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (pProps == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    *pProps = m_props;
    return S_OK;
}

// A commit while samples from before a decommit are still out reuses the
// pool they belong to (the properties cannot have changed meanwhile).
STDMETHODIMP CKvPosixAllocator::Commit() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bCommitted) {
        return S_OK;
    }
    // SetProperties accepts a zero count or size, so an empty pool is refused here.
    if (!m_bPropertiesSet || m_props.cBuffers == 0 || m_props.cbBuffer == 0) {
        return VFW_E_SIZENOTSET;
    }
    if (m_pool.pMemory != nullptr) {
        m_bCommitted = true;
        return S_OK;
    }
    // The stride is the rounded total from SetProperties, a multiple of cbAlign, so each slot
    // starts aligned. With stride 1024 and prefix 10, the second sample's data starts at offset
    // 1034.
    const size_t stride = static_cast<size_t>(m_props.cbBuffer) + m_props.cbPrefix;
    const size_t count = static_cast<size_t>(m_props.cBuffers);
    Pool pool;
    pool.cbAlign = static_cast<size_t>(m_props.cbAlign);
    pool.pMemory = static_cast<BYTE*>(
        ::operator new(stride* count, std::align_val_t(pool.cbAlign), std::nothrow));
    if (pool.pMemory == nullptr) {
        return E_OUTOFMEMORY;
    }
    try {
        pool.samples.reserve(count);
        m_free.clear();
        // Room for every sample is reserved now, so the push_back in ReleaseBuffer never has to
        // allocate and cannot throw.
        m_free.reserve(count);
        m_out.assign(count, false);
        for (size_t i = 0; i < count; ++i) {
            BYTE* pBuffer = pool.pMemory + i * stride + m_props.cbPrefix;
            pool.samples.push_back(
                std::make_unique<CKvPosixSample>(this, pBuffer, m_props.cbBuffer));
            m_free.push_back(pool.samples.back().get());
        }
    } catch (const std::bad_alloc&) {
        // The free list may already point at samples that FreePool is about to destroy. Pool has
        // no destructor that frees its memory, so the explicit call is required; m_pool has not
        // been touched yet.
        m_free.clear();
        FreePool(pool);
        return E_OUTOFMEMORY;
    }
    m_pool = std::move(pool);
    m_bCommitted = true;
    return S_OK;
}

STDMETHODIMP CKvPosixAllocator::Decommit() {
    Pool released;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bCommitted) {
            return S_OK;
        }
        m_bCommitted = false;
        // Every blocked GetBuffer has to wake and return VFW_E_NOT_COMMITTED, whereas one returned
        // sample can satisfy only one waiter.
        m_poolChanged.notify_all();
        if (m_cOutstanding == 0) {
            released = std::move(m_pool);
            // Moving a Pool copies the raw pMemory pointer without clearing it. Without this reset
            // the next Commit would take the freed block for a live pool.
            m_pool = Pool();
            m_free.clear();
        }
    }
    FreePool(released);
    return S_OK;
}

// The times and the flags other than AM_GBF_NOWAIT are not used.
STDMETHODIMP CKvPosixAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*,
                                          DWORD dwFlags) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = nullptr;
    CKvPosixSample* sample = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Everything is checked again after each wait, since a wakeup can be spurious or another
        // caller may have taken the sample. The commit test comes first, so a decommitted pool
        // hands out nothing even when samples are free.
        for (;;) {
            if (!m_bCommitted) {
                return VFW_E_NOT_COMMITTED;
            }
            if (!m_free.empty()) {
                break;
            }
            if ((dwFlags & AM_GBF_NOWAIT) != 0) {
                return VFW_E_TIMEOUT;
            }
            m_poolChanged.wait(lock);
        }
        sample = m_free.back();
        m_free.pop_back();
        // The position in the pool is also the sample's index in m_out.
        const auto index = std::find_if(m_pool.samples.begin(), m_pool.samples.end(),
                                        [sample](const auto& s) { return s.get() == sample; }) -
                           m_pool.samples.begin();
        m_out[static_cast<size_t>(index)] = true;
        ++m_cOutstanding;
        sample->HandOutLocked();
        AddRef(); // dropped when the sample comes back
    }
    Hooks().outstandingSamples.fetch_add(1);
    *ppBuffer = sample;
    return S_OK;
}

STDMETHODIMP CKvPosixAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (pBuffer == nullptr) {
        return E_POINTER;
    }
    AM_MEDIA_TYPE* type = nullptr;
    Pool released;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Matching by address alone means that a foreign pointer is compared but never
        // dereferenced.
        const auto it =
            std::find_if(m_pool.samples.begin(), m_pool.samples.end(), [pBuffer](const auto& s) {
                return static_cast<IMediaSample*>(s.get()) == pBuffer;
            });
        if (it == m_pool.samples.end()) {
            return E_INVALIDARG;
        }
        const auto index = static_cast<size_t>(it - m_pool.samples.begin());
        CKvPosixSample* sample = it->get();
        // The first test refuses a sample that is already in the pool, the second one that
        // somebody still references.
        if (!m_out[index] || sample->RefCountLocked() != 0) {
            return E_INVALIDARG;
        }
        m_out[index] = false;
        type = sample->ResetLocked();
        m_free.push_back(sample);
        --m_cOutstanding;
        m_poolChanged.notify_one();
        // If Commit ran again before the last sample returned, m_bCommitted is true and the pool
        // stays in use.
        if (!m_bCommitted && m_cOutstanding == 0) {
            released = std::move(m_pool);
            m_pool = Pool();
            m_free.clear();
        }
    }
    Hooks().outstandingSamples.fetch_sub(1);
    FreeMediaTypeCopy(type);
    FreePool(released);
    Release(); // the reference GetBuffer took; may delete this
    return S_OK;
}

} // namespace kv_posix
