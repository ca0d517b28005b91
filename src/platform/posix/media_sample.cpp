// CKvPosixSample: the properties of one media sample and its return to the
// pool on the last Release.
#include "media_sample.h"

#include <cstring>

#include "hooks.h"
#include "mem_allocator.h"

namespace kv_posix {

// Holds the state of one pooled buffer as it moves between the allocator and its users. The
// allocator's GetBuffer calls HandOutLocked, which sets the count to one; users then read and
// write the properties under the sample's own lock. The Release that reaches zero passes the
// sample to ReleaseBuffer, which calls ResetLocked and puts it back in the pool. Media types are
// deep-copied on the way in and out, so a caller and a sample share no format block.
AM_MEDIA_TYPE* CopyMediaType(const AM_MEDIA_TYPE& mt) {
    auto* copy = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (copy == nullptr) {
        return nullptr;
    }
    *copy = mt;
    if (mt.cbFormat != 0 && mt.pbFormat != nullptr) {
        copy->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(mt.cbFormat));
        if (copy->pbFormat == nullptr) {
            // Only the structure is freed: pUnk has not been referenced yet, so FreeMediaTypeCopy
            // would drop a reference that was never taken.
            CoTaskMemFree(copy);
            return nullptr;
        }
        std::memcpy(copy->pbFormat, mt.pbFormat, mt.cbFormat);
    } else {
        // The structure assignment brought over the source's size and pointer. Clearing both keeps
        // FreeMediaTypeCopy from freeing a block the source owns, as with cbFormat 0 and a
        // non-null pbFormat.
        copy->cbFormat = 0;
        copy->pbFormat = nullptr;
    }
    if (copy->pUnk != nullptr) {
        copy->pUnk->AddRef();
    }
    return copy;
}

void FreeMediaTypeCopy(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return;
    }
    CoTaskMemFree(pmt->pbFormat);
    if (pmt->pUnk != nullptr) {
        pmt->pUnk->Release();
    }
    CoTaskMemFree(pmt);
}

// A new sample starts in the pool with a reference count of zero; HandOutLocked gives it its first
// reference.
CKvPosixSample::CKvPosixSample(CKvPosixAllocator* pAllocator, BYTE* pBuffer, LONG cbBuffer)
    : m_pAllocator(pAllocator), m_pBuffer(pBuffer), m_cbBuffer(cbBuffer), m_lActual(cbBuffer) {
    Hooks().liveSamples.fetch_add(1);
}

CKvPosixSample::~CKvPosixSample() {
    FreeMediaTypeCopy(m_pMediaType);
    Hooks().liveSamples.fetch_sub(1);
}

STDMETHODIMP CKvPosixSample::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMediaSample) {
        *ppv = static_cast<IMediaSample*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CKvPosixSample::AddRef() {
    return m_cRef.fetch_add(1) + 1;
}

STDMETHODIMP_(ULONG) CKvPosixSample::Release() {
    // The count comes from the decrement itself, so exactly one of several racing callers sees
    // zero. It is kept in a local because no member may be touched after ReleaseBuffer.
    const ULONG remaining = m_cRef.fetch_sub(1) - 1;
    if (remaining == 0) {
        // The sample may be reused or deleted from here on.
        m_pAllocator->ReleaseBuffer(this);
    }
    return remaining;
}

STDMETHODIMP CKvPosixSample::GetPointer(BYTE** ppBuffer) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = m_pBuffer;
    return S_OK;
}

STDMETHODIMP_(LONG) CKvPosixSample::GetSize() {
    return m_cbBuffer;
}

// Without a stop time the start is reported with a stop one unit later.
STDMETHODIMP CKvPosixSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if ((m_dwFlags & kTimeValid) == 0) {
        return VFW_E_SAMPLE_TIME_NOT_SET;
    }
    *pTimeStart = m_rtStart;
    // A start of 500 without a stop gives 500 and 501. VFW_S_NO_STOP_TIME is a success code, so
    // callers that test only for failure still get an interval.
    if ((m_dwFlags & kStopValid) == 0) {
        *pTimeEnd = m_rtStart + 1;
        return VFW_S_NO_STOP_TIME;
    }
    *pTimeEnd = m_rtEnd;
    return S_OK;
}

// A null start clears both times; a null end sets the start alone.
STDMETHODIMP CKvPosixSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Both bits are cleared first, so a start set without an end cannot be paired with the stop of
    // an earlier call.
    m_dwFlags &= ~(kTimeValid | kStopValid);
    if (pTimeStart != nullptr) {
        m_rtStart = *pTimeStart;
        m_dwFlags |= kTimeValid;
        if (pTimeEnd != nullptr) {
            m_rtEnd = *pTimeEnd;
            m_dwFlags |= kStopValid;
        }
    }
    return S_OK;
}

HRESULT CKvPosixSample::SetFlag(DWORD flag, BOOL bOn) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (bOn) {
        m_dwFlags |= flag;
    } else {
        m_dwFlags &= ~flag;
    }
    return S_OK;
}

HRESULT CKvPosixSample::TestFlag(DWORD flag) {
    std::lock_guard<std::mutex> guard(m_lock);
    // S_FALSE also passes SUCCEEDED, so callers have to compare with S_OK to learn whether the
    // flag is set.
    return (m_dwFlags & flag) != 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CKvPosixSample::IsSyncPoint() {
    return TestFlag(kSyncPoint);
}

STDMETHODIMP CKvPosixSample::SetSyncPoint(BOOL bIsSyncPoint) {
    return SetFlag(kSyncPoint, bIsSyncPoint);
}

STDMETHODIMP CKvPosixSample::IsPreroll() {
    return TestFlag(kPreroll);
}

STDMETHODIMP CKvPosixSample::SetPreroll(BOOL bIsPreroll) {
    return SetFlag(kPreroll, bIsPreroll);
}

STDMETHODIMP CKvPosixSample::IsDiscontinuity() {
    return TestFlag(kDiscontinuity);
}

STDMETHODIMP CKvPosixSample::SetDiscontinuity(BOOL bDiscontinuity) {
    return SetFlag(kDiscontinuity, bDiscontinuity);
}

STDMETHODIMP_(LONG) CKvPosixSample::GetActualDataLength() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lActual;
}

// Lengths outside 0..GetSize() are rejected and change nothing.
STDMETHODIMP CKvPosixSample::SetActualDataLength(LONG length) {
    if (length < 0 || length > m_cbBuffer) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_lActual = length;
    return S_OK;
}

// S_FALSE with *ppMediaType NULL when the type has not changed (none set).
STDMETHODIMP CKvPosixSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
    if (ppMediaType == nullptr) {
        return E_POINTER;
    }
    *ppMediaType = nullptr;
    // The lock stays held during the copy, so a concurrent SetMediaType cannot swap out and free
    // the source halfway through.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_pMediaType == nullptr) {
        return S_FALSE;
    }
    *ppMediaType = CopyMediaType(*m_pMediaType);
    return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

// NULL clears the type.
STDMETHODIMP CKvPosixSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
    AM_MEDIA_TYPE* copy = nullptr;
    if (pMediaType != nullptr) {
        // Copying before anything is replaced means that running out of memory leaves the current
        // type in place.
        copy = CopyMediaType(*pMediaType);
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
    }
    AM_MEDIA_TYPE* old = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old = m_pMediaType;
        m_pMediaType = copy;
    }
    // Freed after unlocking, because releasing pUnk can run foreign code that might call back into
    // this sample, whose mutex is not recursive.
    FreeMediaTypeCopy(old);
    return S_OK;
}

STDMETHODIMP CKvPosixSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    if (pTimeStart == nullptr || pTimeEnd == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    if ((m_dwFlags & kMediaTimeValid) == 0) {
        return VFW_E_MEDIA_TIME_NOT_SET;
    }
    *pTimeStart = m_llMediaStart;
    *pTimeEnd = m_llMediaEnd;
    return S_OK;
}

// A null start clears the media time; a start needs an end.
STDMETHODIMP CKvPosixSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (pTimeStart == nullptr) {
        m_dwFlags &= ~kMediaTimeValid;
        return S_OK;
    }
    // Nothing has been written yet, so this failure leaves an earlier media time intact.
    if (pTimeEnd == nullptr) {
        return E_POINTER;
    }
    m_llMediaStart = *pTimeStart;
    m_llMediaEnd = *pTimeEnd;
    m_dwFlags |= kMediaTimeValid;
    return S_OK;
}

// The count is stored rather than incremented because nobody outside the allocator holds the
// sample yet. The length is restored here since ResetLocked leaves it alone: after a user who set
// 100 of 4096 bytes, the next one starts at 4096 again.
void CKvPosixSample::HandOutLocked() {
    m_cRef.store(1);
    std::lock_guard<std::mutex> guard(m_lock);
    m_lActual = m_cbBuffer;
}

AM_MEDIA_TYPE* CKvPosixSample::ResetLocked() {
    std::lock_guard<std::mutex> guard(m_lock);
    // The validity bits live in the same word, so zeroing it also makes GetTime and GetMediaTime
    // report unset times to the next user.
    m_dwFlags = 0;
    m_rtStart = m_rtEnd = 0;
    m_llMediaStart = m_llMediaEnd = 0;
    AM_MEDIA_TYPE* type = m_pMediaType;
    m_pMediaType = nullptr;
    return type;
}

} // namespace kv_posix
