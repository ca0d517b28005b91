// CEnumMediaTypes: IEnumMediaTypes over a CBasePin's preferred types
// (CBasePin::GetMediaType at positions 0, 1, ...).
//
// The enumerator holds a reference on the pin (hence on its filter) and
// remembers the pin's media type version; once it changes, Next, Skip and
// Clone return VFW_E_ENUM_OUT_OF_SYNC until Reset. Types handed out are
// task-memory copies that the caller frees with DeleteMediaType.
//
// Threads: one enumerator is used by one thread at a time (COM rules).
#pragma once

#include "frame/basepin.h"
#include "frame/unknown.h"

class CEnumMediaTypes : public CUnknown, public IEnumMediaTypes {
public:
    // pEnumMediaTypes, when given, is cloned: same position and version.
    CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes);
    ~CEnumMediaTypes() override;

    DECLARE_IUNKNOWN

    // IEnumMediaTypes, else CUnknown's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IEnumMediaTypes
    STDMETHODIMP Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cMediaTypes) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumMediaTypes** ppEnum) override;

private:
    BOOL AreWeOutOfSync() const;

    int m_Position;   // next position to ask the pin for
    LONG m_Version;   // pin's media type version when last in sync
    CBasePin* m_pPin; // counted
};
