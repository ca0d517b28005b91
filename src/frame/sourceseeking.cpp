#include "frame/sourceseeking.h"

#include <cstdint>

namespace {

// The largest position: "no end known yet".
const REFERENCE_TIME kMaxTime = 0x3FFFFFFFFFFFFFFFLL;

// a + b held at the 64-bit limits: a relative or incremental position that
// would pass them stays there instead of wrapping.
REFERENCE_TIME AddPositions(REFERENCE_TIME a, REFERENCE_TIME b) {
    REFERENCE_TIME sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? INT64_MAX : INT64_MIN;
    }
    return sum;
}

// Media time, or no format given (which means the current one, media time).
bool IsMediaTimeOrNull(const GUID* pFormat) {
    // The null test has to come first: it keeps the comparison from dereferencing a missing
    // format.
    return pFormat == NULL || *pFormat == TIME_FORMAT_MEDIA_TIME;
}

} // namespace

// Until a derived class stores a real duration, both duration and stop read as kMaxTime. The
// capabilities leave out reading the current position, in line with GetCurrentPosition returning
// E_NOTIMPL here.
CSourceSeeking::CSourceSeeking(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/, CCritSec* pLock)
    : CUnknown(pName, pUnk), m_rtDuration(kMaxTime), m_rtStart(0), m_rtStop(kMaxTime),
      m_dRateSeeking(1.0),
      m_dwSeekingCaps(AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                      AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos |
                      AM_SEEKING_CanGetDuration),
      m_pLock(pLock) {}

STDMETHODIMP CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == NULL) {
        return E_POINTER;
    }
    if (riid == IID_IMediaSeeking) {
        // The cast selects the IMediaSeeking base, whose address the caller must receive; the
        // CUnknown base is a separate part of the object.
        return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CSourceSeeking::GetCapabilities(DWORD* pCapabilities) {
    if (pCapabilities == NULL) {
        return E_POINTER;
    }
    *pCapabilities = m_dwSeekingCaps;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
    if (pCapabilities == NULL) {
        return E_POINTER;
    }
    // One asked bit outside m_dwSeekingCaps is enough for S_FALSE, while a request of 0 gives
    // S_OK. The caller's mask is left unchanged.
    return (*pCapabilities & ~m_dwSeekingCaps) != 0 ? S_FALSE : S_OK;
}

STDMETHODIMP CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
    if (pFormat == NULL) {
        return E_POINTER;
    }
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
    if (pFormat == NULL) {
        return E_POINTER;
    }
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetTimeFormat(GUID* pFormat) {
    return QueryPreferredFormat(pFormat);
}

STDMETHODIMP CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
    return IsFormatSupported(pFormat);
}

STDMETHODIMP CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
    if (pFormat == NULL) {
        return E_POINTER;
    }
    // Accepting the format stores nothing, since media time is already in use.
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CSourceSeeking::GetDuration(LONGLONG* pDuration) {
    if (pDuration == NULL) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    *pDuration = m_rtDuration;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
    if (pStop == NULL) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    *pStop = m_rtStop;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetCurrentPosition(LONGLONG* pCurrent) {
    if (pCurrent == NULL) {
        return E_POINTER;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                               LONGLONG Source, const GUID* pSourceFormat) {
    if (pTarget == NULL) {
        return E_POINTER;
    }
    if (IsMediaTimeOrNull(pTargetFormat) && IsMediaTimeOrNull(pSourceFormat)) {
        *pTarget = Source;
        return S_OK;
    }
    return E_INVALIDARG;
}

// Validates both halves before storing either: a start must be absolute or
// relative to the present start; a stop may also be incremental (from the new
// start) and its flags may carry nothing but the positioning (relative and
// incremental positions are held at the 64-bit limits). Both are stored
// under the lock, then the derived class acts on them outside it: ChangeStop
// first, ChangeStart last, and the result of the last one called is ours.
STDMETHODIMP CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                          DWORD dwStopFlags) {
    const DWORD dwStartPos = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
    const DWORD dwStopPos = dwStopFlags & AM_SEEKING_PositioningBitsMask;

    if (dwCurrentFlags != 0) {
        if (pCurrent == NULL) {
            return E_POINTER;
        }
        if (dwStartPos != AM_SEEKING_AbsolutePositioning &&
            dwStartPos != AM_SEEKING_RelativePositioning) {
            return E_INVALIDARG;
        }
    }
    if (dwStopFlags != 0) {
        if (pStop == NULL) {
            return E_POINTER;
        }
        if (dwStopFlags != dwStopPos) {
            return E_INVALIDARG;
        }
    }

    {
        CAutoLock lock(m_pLock);
        if (dwStartPos == AM_SEEKING_AbsolutePositioning) {
            m_rtStart = *pCurrent;
        } else if (dwStartPos == AM_SEEKING_RelativePositioning) {
            m_rtStart = AddPositions(m_rtStart, *pCurrent);
        }
        if (dwStopPos == AM_SEEKING_AbsolutePositioning) {
            m_rtStop = *pStop;
        } else if (dwStopPos == AM_SEEKING_IncrementalPositioning) {
            m_rtStop = AddPositions(m_rtStart, *pStop);
        } else if (dwStopPos == AM_SEEKING_RelativePositioning) {
            m_rtStop = AddPositions(m_rtStop, *pStop);
        }
    }

    HRESULT hr = S_OK;
    if (dwStopPos != 0) {
        hr = ChangeStop();
    }
    if (dwStartPos != 0) {
        hr = ChangeStart();
    }
    return hr;
}

STDMETHODIMP CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    // One lock covers both copies, so the pair cannot mix values from before and after a
    // concurrent SetPositions. The first value is the stored start, not the stream's progress.
    CAutoLock lock(m_pLock);
    if (pCurrent != NULL) {
        *pCurrent = m_rtStart;
    }
    if (pStop != NULL) {
        *pStop = m_rtStop;
    }
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    if (pEarliest != NULL) {
        *pEarliest = 0;
    }
    if (pLatest != NULL) {
        // Only the duration needs the lock; the earliest position is a constant.
        CAutoLock lock(m_pLock);
        *pLatest = m_rtDuration;
    }
    return S_OK;
}

STDMETHODIMP CSourceSeeking::SetRate(double dRate) {
    {
        // The inner scope releases the lock before ChangeRate, which may wait for a streaming
        // thread that needs it. The new rate stays stored whatever the hook returns.
        CAutoLock lock(m_pLock);
        m_dRateSeeking = dRate;
    }
    return ChangeRate();
}

STDMETHODIMP CSourceSeeking::GetRate(double* pdRate) {
    if (pdRate == NULL) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    *pdRate = m_dRateSeeking;
    return S_OK;
}

STDMETHODIMP CSourceSeeking::GetPreroll(LONGLONG* pllPreroll) {
    if (pllPreroll == NULL) {
        return E_POINTER;
    }
    *pllPreroll = 0;
    return S_OK;
}
