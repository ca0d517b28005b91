#include "frame/mediatype.h"

#include <cstddef>
#include <cstring>

namespace {

// The fields of an empty type, with nothing owned.
void SetEmpty(AM_MEDIA_TYPE& mt) {
    std::memset(&mt, 0, sizeof(mt));
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = 1;
}

// {tag-0000-0010-8000-00AA00389B71}: the subtype that stands for a wave
// format tag.
GUID SubtypeFromFormatTag(WORD wFormatTag) {
    // Only the first field varies: tag 1 gives 00000001-0000-0010-8000-00AA00389B71.
    GUID guid = {wFormatTag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    return guid;
}

} // namespace

CMediaType::CMediaType() : AM_MEDIA_TYPE() {
    SetEmpty(*this);
}

CMediaType::CMediaType(const GUID* ptype) : CMediaType() {
    majortype = *ptype;
}

// The delegated constructor must run first, because Set frees whatever pbFormat and pUnk hold.
CMediaType::CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr) : CMediaType() {
    const HRESULT hr = Set(rt);
    if (FAILED(hr) && phr != nullptr) {
        *phr = hr;
    }
}

CMediaType::CMediaType(const CMediaType& rt, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(rt), phr) {}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& rt) {
    Set(rt);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& rt) {
    Set(rt);
    return *this;
}

// Lengths are compared before the bytes, so memcmp stays inside both blocks. It is not called for
// empty blocks, whose pointers may be null.
BOOL CMediaType::operator==(const CMediaType& rt) const {
    return IsEqualGUID(majortype, rt.majortype) && IsEqualGUID(subtype, rt.subtype) &&
           IsEqualGUID(formattype, rt.formattype) && cbFormat == rt.cbFormat &&
           (cbFormat == 0 || std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0);
}

HRESULT CMediaType::Set(const CMediaType& rt) {
    return Set(static_cast<const AM_MEDIA_TYPE&>(rt));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
    if (&rt == this) {
        return S_OK;
    }
    FreeMediaType(*this);
    const HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr)) {
        // Not a type that names a format it does not carry.
        SetEmpty(*this);
    }
    return hr;
}

BOOL CMediaType::IsValid() const {
    return !IsEqualGUID(majortype, GUID_NULL);
}

// SetVariableSize leaves lSampleSize as it was, so the flag decides whether that number counts.
ULONG CMediaType::GetSampleSize() const {
    return IsFixedSize() ? lSampleSize : 0;
}

void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

void CMediaType::SetVariableSize() {
    bFixedSizeSamples = FALSE;
}

BOOL CMediaType::SetFormat(BYTE* pFormat, ULONG length) {
    // A null result means failure only for a nonzero length; length 0 drops the block and
    // succeeds. When allocation fails, the old block is still in place.
    if (AllocFormatBuffer(length) == nullptr && length != 0) {
        return FALSE;
    }
    if (length != 0) {
        std::memcpy(pbFormat, pFormat, length);
    }
    return TRUE;
}

void CMediaType::ResetFormatBuffer() {
    if (pbFormat != nullptr) {
        CoTaskMemFree(pbFormat);
    }
    cbFormat = 0;
    pbFormat = nullptr;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    // cbFormat records the length in use, not the capacity. A 40-byte block cut to 20 is therefore
    // replaced when 40 bytes are asked for again.
    if (pbFormat != nullptr && cbFormat >= length) {
        cbFormat = length;
        return pbFormat;
    }
    BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (pNew == nullptr) {
        return nullptr;
    }
    // The old block is freed only once the new one exists, so a failed allocation leaves the type
    // unchanged.
    ResetFormatBuffer();
    pbFormat = pNew;
    cbFormat = length;
    return pbFormat;
}

BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    BYTE* pNew = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (pNew == nullptr) {
        return nullptr;
    }
    if (pbFormat != nullptr) {
        // Copies the smaller of the two lengths. Growing from 18 to 40 bytes keeps 18 and leaves
        // the other 22 uninitialised; shrinking from 40 to 18 keeps the first 18.
        std::memcpy(pNew, pbFormat, cbFormat < length ? cbFormat : length);
    }
    ResetFormatBuffer();
    pbFormat = pNew;
    cbFormat = length;
    return pbFormat;
}

void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    SetEmpty(*this);
}

// A null GUID in the partial type acts as a wildcard for that field. The test is one-sided: a null
// field in this type does not match a field that the partial type specifies.
BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
    if (!IsEqualGUID(ppartial->majortype, GUID_NULL) &&
        !IsEqualGUID(majortype, ppartial->majortype)) {
        return FALSE;
    }
    if (!IsEqualGUID(ppartial->subtype, GUID_NULL) && !IsEqualGUID(subtype, ppartial->subtype)) {
        return FALSE;
    }
    // The format block counts only where the partial type names a format.
    if (!IsEqualGUID(ppartial->formattype, GUID_NULL)) {
        if (!IsEqualGUID(formattype, ppartial->formattype) || cbFormat != ppartial->cbFormat) {
            return FALSE;
        }
        if (cbFormat != 0 && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) {
            return FALSE;
        }
    }
    return TRUE;
}

// A null subtype alone does not make the type partial.
BOOL CMediaType::IsPartiallySpecified() const {
    return IsEqualGUID(majortype, GUID_NULL) || IsEqualGUID(formattype, GUID_NULL);
}

void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
    }
    // Clearing the fields makes a second call harmless and lets the structure be filled again.
    mt.cbFormat = 0;
    mt.pbFormat = nullptr;
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return;
    }
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    AM_MEDIA_TYPE* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (pmt == nullptr) {
        return nullptr;
    }
    // A failed copy leaves the new structure owning nothing, so freeing the structure itself is
    // enough. A null pSrc also ends here and yields null.
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (pmtTarget == nullptr || pmtSource == nullptr) {
        return E_POINTER;
    }
    *pmtTarget = *pmtSource;
    // The structure assignment has just copied the source's pointers. Until the block is
    // duplicated and pUnk is counted, the target shares both without owning them.
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat != nullptr) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (pmtTarget->pbFormat == nullptr) {
            pmtTarget->cbFormat = 0;
            // No reference has been taken yet, so a later FreeMediaType must not find this pointer
            // and release it.
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        // A length without a block, or a block with zero length, is normalised to no format at
        // all.
        pmtTarget->cbFormat = 0;
        pmtTarget->pbFormat = nullptr;
    }
    if (pmtTarget->pUnk != nullptr) {
        pmtTarget->pUnk->AddRef();
    }
    return S_OK;
}

// A PCM format is read as its 16 leading bytes only: a caller may hand in a
// bare PCMWAVEFORMAT, whose cbSize does not exist. Other tags carry cbSize
// extra bytes after the 18-byte WAVEFORMATEX.
HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat) {
    if (pwfx == nullptr || pmt == nullptr) {
        return E_POINTER;
    }
    pmt->majortype = MEDIATYPE_Audio;
    if (pwfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The record may sit at any address (the format structures are
        // packed), so the GUID is copied as bytes.
        std::memcpy(&pmt->subtype, &reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pwfx)->SubFormat,
                    sizeof(GUID));
    } else {
        pmt->subtype = SubtypeFromFormatTag(pwfx->wFormatTag);
    }
    pmt->bFixedSizeSamples = TRUE;
    pmt->bTemporalCompression = FALSE;
    pmt->lSampleSize = pwfx->nBlockAlign;
    pmt->pUnk = nullptr;
    if (!bSetFormat) {
        return S_OK;
    }

    const bool bPcm = pwfx->wFormatTag == WAVE_FORMAT_PCM;
    // cbSize is read only for tags other than PCM. A cbSize of 22 gives 18 + 22 = 40 bytes, while
    // PCM gives 18.
    const ULONG cbFormat = sizeof(WAVEFORMATEX) + (bPcm ? 0 : pwfx->cbSize);
    BYTE* pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(cbFormat));
    if (pbFormat == nullptr) {
        return E_OUTOFMEMORY;
    }
    if (bPcm) {
        // Copies the 16 bytes before cbSize; the next line supplies the field that the source may
        // lack.
        std::memcpy(pbFormat, pwfx, offsetof(WAVEFORMATEX, cbSize));
        reinterpret_cast<WAVEFORMATEX*>(pbFormat)->cbSize = 0;
    } else {
        std::memcpy(pbFormat, pwfx, cbFormat);
    }
    pmt->formattype = FORMAT_WaveFormatEx;
    pmt->cbFormat = cbFormat;
    pmt->pbFormat = pbFormat;
    return S_OK;
}
