// CMediaType: an AM_MEDIA_TYPE that owns its format block and its pUnk
// reference, plus the free functions for task-memory media types.
//
// Ownership: a CMediaType frees its format block (task memory) and releases
// pUnk on destruction and before every assignment. Copies are deep.
// Threads: none of its own; the owner's lock guards it.
#pragma once

#include "platform/platform.h"

class CMediaType : public AM_MEDIA_TYPE {
public:
    // An empty type: all GUIDs null, no format, fixed-size samples of 1 byte.
    CMediaType();
    // An empty type with the given major type.
    explicit CMediaType(const GUID* majortype);
    // Deep copies. On allocation failure *phr (if given) is E_OUTOFMEMORY and
    // the result is the empty type.
    CMediaType(const AM_MEDIA_TYPE& rt, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& rt, HRESULT* phr = nullptr);
    ~CMediaType();

    // Deep copies (Set); out of memory, the result is the empty type. Where
    // the failure matters, call Set and look at its result.
    CMediaType& operator=(const CMediaType& rt);
    CMediaType& operator=(const AM_MEDIA_TYPE& rt);

    // Equal when major type, subtype, format type and format block are equal.
    BOOL operator==(const CMediaType& rt) const;
    BOOL operator!=(const CMediaType& rt) const { return !(*this == rt); }

    // Deep copy; E_OUTOFMEMORY when the format block cannot be copied (the
    // type is then left the empty type, nothing of the copy kept).
    HRESULT Set(const CMediaType& rt);
    HRESULT Set(const AM_MEDIA_TYPE& rt);

    // A type is valid once it has a major type.
    BOOL IsValid() const;

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    // The fixed sample size in bytes, 0 for variable-size samples.
    ULONG GetSampleSize() const;
    // 0 means variable-size samples.
    void SetSampleSize(ULONG sz);
    void SetVariableSize();
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }
    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Replaces the format block with a copy of length bytes; FALSE when out of memory.
    BOOL SetFormat(BYTE* pFormat, ULONG length);
    // Frees the format block; the format type stays.
    void ResetFormatBuffer();
    // A format block of length bytes, reusing the present one when it is large
    // enough (its contents are then kept); null when out of memory.
    BYTE* AllocFormatBuffer(ULONG length);
    // Resizes the format block keeping its leading bytes; null when out of memory.
    BYTE* ReallocFormatBuffer(ULONG length);

    // Frees everything and returns to the empty type.
    void InitMediaType();

    // TRUE when every part that ppartial specifies (a non-null major type,
    // subtype, or format type with its block) matches this type.
    BOOL MatchesPartial(const CMediaType* ppartial) const;
    // TRUE when the major type or the format type is null.
    BOOL IsPartiallySpecified() const;
};

// Frees the format block and releases pUnk, leaving both null; the structure
// itself is the caller's.
void WINAPI FreeMediaType(AM_MEDIA_TYPE& mt);
// FreeMediaType, then CoTaskMemFree of the structure. Null is ignored.
void WINAPI DeleteMediaType(AM_MEDIA_TYPE* pmt);
// A task-memory deep copy of *pSrc, or null when out of memory.
AM_MEDIA_TYPE* WINAPI CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Deep copy into an uninitialised *pmtTarget (its old contents are not
// freed); E_OUTOFMEMORY leaves the target without a format block.
HRESULT WINAPI CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// Fills *pmt as an audio type for *pwfx: subtype from the format tag (the
// SubFormat for WAVE_FORMAT_EXTENSIBLE), fixed-size samples of nBlockAlign
// bytes, no temporal compression. With bSetFormat the format block (FORMAT_
// WaveFormatEx) is allocated: 18 bytes for WAVE_FORMAT_PCM (cbSize written
// as 0), else 18 + cbSize. *pmt is overwritten without being freed.
HRESULT WINAPI CreateAudioMediaType(const WAVEFORMATEX* pwfx, AM_MEDIA_TYPE* pmt, BOOL bSetFormat);
