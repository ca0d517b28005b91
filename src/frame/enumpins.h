// CEnumPins: IEnumPins over a CBaseFilter's pins.
//
// The enumerator holds a reference on the filter and remembers the filter's
// pin version; once the pins change (IncrementPinVersion) Next, Skip and
// Clone return VFW_E_ENUM_OUT_OF_SYNC until Reset.
//
// Threads: one enumerator is used by one thread at a time (COM rules); the
// filter's pin list is read under its state lock.
#pragma once

#include "frame/basefilter.h"
#include "frame/unknown.h"

class CEnumPins : public CUnknown, public IEnumPins {
public:
    // pEnumPins, when given, is cloned: same position and version.
    CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins);
    ~CEnumPins() override;

    DECLARE_IUNKNOWN

    // IEnumPins, else CUnknown's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IEnumPins
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    STDMETHODIMP Skip(ULONG cPins) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumPins** ppEnum) override;

private:
    BOOL AreWeOutOfSync() const;

    int m_Position;         // next pin to hand out
    int m_PinCount;         // pin count when last in sync
    LONG m_Version;         // filter's pin version when last in sync
    CBaseFilter* m_pFilter; // counted
};
