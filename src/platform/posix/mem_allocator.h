// CKvPosixAllocator: the memory allocator that CoCreateInstance serves for
// CLSID_MemoryAllocator. A fixed pool of equal buffers in one block of
// memory, allocated by Commit and freed once the allocator is decommitted
// and every sample is back (or when the allocator is destroyed).
//
// Buffer layout: each buffer begins at a multiple of cbAlign with cbPrefix
// bytes before the pointer that GetPointer returns; cbBuffer is rounded up
// so that prefix plus buffer is a multiple of cbAlign.
//
// Locks: m_lock guards the state below it and is taken before a sample's
// own lock. No COM call is made while holding m_lock: a returned sample's
// media type is freed, and the allocator's own reference dropped, after
// unlocking.
//
// Threads: any. GetBuffer blocks while the pool is empty until a sample is
// returned (VFW_E_NOT_COMMITTED if Decommit comes first).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <dshow.h>

#include "media_sample.h"

namespace kv_posix {

class CKvPosixAllocator final : public IMemAllocator {
public:
    CKvPosixAllocator();
    ~CKvPosixAllocator();
    CKvPosixAllocator(const CKvPosixAllocator&) = delete;
    CKvPosixAllocator& operator=(const CKvPosixAllocator&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMemAllocator
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override;
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    STDMETHODIMP Commit() override;
    STDMETHODIMP Decommit() override;
    STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                           REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
    // Takes back one of this allocator's samples whose last reference is
    // gone (the samples call it themselves); E_INVALIDARG for any other.
    STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

private:
    struct Pool {
        std::vector<std::unique_ptr<CKvPosixSample>> samples;
        BYTE* pMemory = nullptr;
        size_t cbAlign = 1;
    };
    static void FreePool(Pool& pool);

    std::atomic<ULONG> m_cRef{1};

    std::mutex m_lock;
    std::condition_variable m_poolChanged;    // a sample came back, or decommit
    bool m_bPropertiesSet = false;            // m_lock
    bool m_bCommitted = false;                // m_lock
    ALLOCATOR_PROPERTIES m_props{0, 0, 0, 0}; // m_lock
    Pool m_pool;                              // m_lock; empty while no memory
    std::vector<CKvPosixSample*> m_free;      // m_lock; capacity reserved at Commit
    std::vector<bool> m_out;                  // m_lock; per sample: handed out
    LONG m_cOutstanding = 0;                  // m_lock
};

} // namespace kv_posix
