// Small COM fixtures for the frame's own tests (header only):
//
//   CCorePin       a CBasePin with a list of offered types and a list of
//                  accepted ones, counting its connection and state hooks.
//   CCoreFilter    a CBaseFilter owning CCorePins added at will.
//   CFakeClock     an IReferenceClock that only counts references.
//   CountedUnknown a bare IUnknown whose reference count tests can read.
//
// Every frame object here starts with reference count 0: tests AddRef once
// after new and expect the last Release to return 0.
#pragma once

#include "frame/frame.h"
#include "support/watchdog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

// {5E1E3C6B-2F55-4C1A-9A0E-1D7C30A1B2C3}
static const CLSID CLSID_CoreFilter = {
    0x5e1e3c6b, 0x2f55, 0x4c1a, {0x9a, 0x0e, 0x1d, 0x7c, 0x30, 0xa1, 0xb2, 0xc3}};

// A media type with the given major type, subtype and a format block of the
// given bytes (FORMAT_WaveFormatEx when bytes are given, else none).
inline CMediaType MakeType(const GUID& major, const GUID& sub,
                           std::vector<BYTE> format = std::vector<BYTE>()) {
    CMediaType mt(&major);
    mt.SetSubtype(&sub);
    if (!format.empty()) {
        mt.SetFormatType(&FORMAT_WaveFormatEx);
        mt.SetFormat(format.data(), static_cast<ULONG>(format.size()));
    }
    return mt;
}

class CCorePin : public CBasePin {
public:
    CCorePin(CBaseFilter* pFilter, CCritSec* pLock, LPCWSTR pName, PIN_DIRECTION dir, HRESULT* phr)
        : CBasePin(TEXT("core test pin"), pFilter, pLock, phr, pName, dir) {}

    // Types offered at positions 0, 1, ...; changing them invalidates the
    // media type enumerators.
    void SetOffered(std::vector<CMediaType> types) {
        m_offered = std::move(types);
        IncrementTypeVersion();
    }
    // Types CheckMediaType accepts (equality); bAcceptAll accepts anything.
    std::vector<CMediaType> accepted;
    bool bAcceptAll = false;

    HRESULT hrActive = S_OK;
    HRESULT hrCompleteConnect = S_OK;
    int cActive = 0, cInactive = 0, cRun = 0;
    int cBreakConnect = 0, cCompleteConnect = 0;
    std::vector<CMediaType> checked; // every type CheckMediaType saw, in order

    void TryMyTypesFirst(bool b) { m_bTryMyTypesFirst = b; }
    const CMediaType& ConnectionType() const { return m_mt; }

    HRESULT CheckMediaType(const CMediaType* pmt) override {
        checked.push_back(*pmt);
        if (bAcceptAll) {
            return S_OK;
        }
        for (const CMediaType& mt : accepted) {
            if (mt == *pmt) {
                return S_OK;
            }
        }
        return S_FALSE;
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition < 0) {
            return E_INVALIDARG;
        }
        if (iPosition >= static_cast<int>(m_offered.size())) {
            return VFW_S_NO_MORE_ITEMS;
        }
        *pmt = m_offered[iPosition];
        return S_OK;
    }
    HRESULT BreakConnect() override {
        cBreakConnect++;
        return CBasePin::BreakConnect();
    }
    HRESULT CompleteConnect(IPin* pPin) override {
        cCompleteConnect++;
        return FAILED(hrCompleteConnect) ? hrCompleteConnect : CBasePin::CompleteConnect(pPin);
    }
    HRESULT Active() override {
        cActive++;
        return hrActive;
    }
    HRESULT Inactive() override {
        cInactive++;
        return CBasePin::Inactive();
    }
    HRESULT Run(REFERENCE_TIME tStart) override {
        cRun++;
        return CBasePin::Run(tStart);
    }
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

private:
    std::vector<CMediaType> m_offered;
};

class CCoreFilter : public CBaseFilter {
public:
    explicit CCoreFilter(LPUNKNOWN pUnk = nullptr)
        : CBaseFilter(TEXT("core test filter"), pUnk, &m_csFilter, CLSID_CoreFilter) {}
    ~CCoreFilter() override {
        for (CCorePin* pPin : m_pins) {
            delete pPin;
        }
    }

    CCorePin* AddPin(LPCWSTR pName, PIN_DIRECTION dir) {
        HRESULT hr = S_OK;
        CAutoLock lock(&m_csFilter);
        m_pins.push_back(new CCorePin(this, &m_csFilter, pName, dir, &hr));
        IncrementPinVersion();
        return m_pins.back();
    }
    CCorePin* Pin(int n) { return m_pins[n]; }

    int GetPinCount() override { return static_cast<int>(m_pins.size()); }
    CBasePin* GetPin(int n) override { return n >= 0 && n < GetPinCount() ? m_pins[n] : nullptr; }

    FILTER_STATE State() const { return m_State; }
    REFERENCE_TIME StartTime() const { return m_tStart; }
    LONG RefCount() const { return m_cRef; }

    const AMOVIESETUP_FILTER* pSetup = nullptr;
    const AMOVIESETUP_FILTER* GetSetupData() override { return pSetup; }

private:
    CCritSec m_csFilter;
    std::vector<CCorePin*> m_pins;
};

// A bare IUnknown with a readable count; never deletes itself.
class CountedUnknown : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown)) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++cRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--cRef); }
    LONG cRef = 1;
};

class CFakeClock : public IReferenceClock {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IReferenceClock)) {
            *ppv = static_cast<IReferenceClock*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++cRef); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--cRef); }
    STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
        *pTime = 0;
        return S_OK;
    }
    STDMETHODIMP AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
    LONG cRef = 1;
};
