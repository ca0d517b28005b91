// CKvPosixSample: one buffer of a CKvPosixAllocator, handed out as
// IMediaSample.
//
// Lifetime: the allocator creates its samples at Commit and deletes them
// once decommitted with every sample back in the pool. A sample in use holds
// a reference on its allocator (taken by GetBuffer, dropped when the sample
// returns), so the allocator outlives every sample that is out.
//
// Locks: m_lock guards the properties below it. The allocator's lock may be
// held while taking m_lock, never the other way round.
#pragma once

#include <atomic>
#include <mutex>

#include <dshow.h>

namespace kv_posix {

class CKvPosixAllocator;

class CKvPosixSample final : public IMediaSample {
public:
    CKvPosixSample(CKvPosixAllocator* pAllocator, BYTE* pBuffer, LONG cbBuffer);
    ~CKvPosixSample();
    CKvPosixSample(const CKvPosixSample&) = delete;
    CKvPosixSample& operator=(const CKvPosixSample&) = delete;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    // The last Release hands the sample back to its allocator.
    STDMETHODIMP_(ULONG) Release() override;

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
    STDMETHODIMP_(LONG) GetSize() override;
    STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
    STDMETHODIMP IsSyncPoint() override;
    STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
    STDMETHODIMP IsPreroll() override;
    STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
    STDMETHODIMP_(LONG) GetActualDataLength() override;
    STDMETHODIMP SetActualDataLength(LONG length) override;
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    STDMETHODIMP IsDiscontinuity() override;
    STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
    STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    // Allocator side, under the allocator's lock.
    // The reference count, to check a sample offered back to the pool.
    ULONG RefCountLocked() const { return m_cRef.load(); }
    // Starts a use: one reference, the whole buffer as the data length.
    void HandOutLocked();
    // Ends a use: clears flags and times; returns the media type, which the
    // caller frees with FreeMediaTypeCopy once it holds no lock.
    AM_MEDIA_TYPE* ResetLocked();

private:
    enum : DWORD {
        kSyncPoint = 0x1,
        kPreroll = 0x2,
        kDiscontinuity = 0x4,
        kTimeValid = 0x8,
        kStopValid = 0x10,
        kMediaTimeValid = 0x20
    };

    HRESULT SetFlag(DWORD flag, BOOL bOn);
    HRESULT TestFlag(DWORD flag);

    CKvPosixAllocator* const m_pAllocator; // not counted: see Lifetime
    BYTE* const m_pBuffer;                 // owned by the allocator
    const LONG m_cbBuffer;
    std::atomic<ULONG> m_cRef{0};

    std::mutex m_lock;
    DWORD m_dwFlags = 0;                   // m_lock
    REFERENCE_TIME m_rtStart = 0;          // m_lock
    REFERENCE_TIME m_rtEnd = 0;            // m_lock
    LONGLONG m_llMediaStart = 0;           // m_lock
    LONGLONG m_llMediaEnd = 0;             // m_lock
    LONG m_lActual = 0;                    // m_lock
    AM_MEDIA_TYPE* m_pMediaType = nullptr; // m_lock; a copy owned by the sample
};

// A CoTaskMem copy of *pmt: the structure and its format block, with pUnk
// referenced. NULL when memory runs out.
AM_MEDIA_TYPE* CopyMediaType(const AM_MEDIA_TYPE& mt);
// Frees a CopyMediaType result (NULL is ignored).
void FreeMediaTypeCopy(AM_MEDIA_TYPE* pmt);

} // namespace kv_posix
