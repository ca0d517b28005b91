// CBasePin: IPin and IQualityControl for one pin of a CBaseFilter, with the
// connection protocol (media type agreement, ReceiveConnection, Disconnect).
//
// Locks: m_pLock is the filter's state lock (CBaseFilter::m_pLock, passed in
// by the derived pin). Connect, ReceiveConnection, Disconnect,
// ConnectionMediaType and SetSink hold it; it guards m_Connected, m_mt and
// m_pQSink. m_TypeVersion is interlocked. m_tStart, m_tStop and m_dRate are
// written by NewSegment on the streaming side.
//
// Lifetime: a pin lives as long as its filter; its AddRef and Release count
// on the filter, and the filter deletes the pin.
//
// Threads: the graph's threads call the IPin methods; Active, Inactive and
// Run come from the filter's state changes, under the state lock.
#pragma once

#include "frame/basefilter.h"
#include "platform/critsec.h"
#include "frame/mediatype.h"
#include "frame/unknown.h"

class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // pName is copied. *phr is left untouched on success and set to
    // E_OUTOFMEMORY when the name cannot be copied.
    CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
             LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN

    // IPin, IQualityControl, else CUnknown's.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // Count on the filter.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // IPin
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;
    STDMETHODIMP ConnectedTo(IPin** pPin) override;
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override = 0;
    STDMETHODIMP EndFlush() override = 0;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // IQualityControl
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    // Connection hooks, called under the state lock.
    // S_OK when the type is acceptable; anything else refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Stores the agreed type in m_mt.
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // Refuses a peer of our own direction (VFW_E_INVALID_DIRECTION).
    virtual HRESULT CheckConnect(IPin* pPin);
    // Undoes CheckConnect and whatever a failed or ended connection left.
    virtual HRESULT BreakConnect();
    // The last step of a connection, after the peer accepted it.
    virtual HRESULT CompleteConnect(IPin* pReceivePin);

    // The preferred type at iPosition (from 0): S_OK, VFW_S_NO_MORE_ITEMS
    // past the end. E_UNEXPECTED by default (no preferred types).
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
    // Changes whenever the list of preferred types changes, so that open
    // media type enumerators report VFW_E_ENUM_OUT_OF_SYNC.
    virtual LONG GetMediaTypeVersion();
    void IncrementTypeVersion();

    // State changes of the filter, for connected pins only.
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    BOOL IsConnected() const { return m_Connected != nullptr; }
    BOOL IsStopped() const { return m_pFilter->IsStopped(); }
    // The peer, not AddRef'ed; null when not connected.
    IPin* GetConnected() const { return m_Connected; }
    CMediaType& CurrentMediaType() { return m_mt; }
    LPWSTR Name() const { return m_pName; }

    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    double CurrentRate() const { return m_dRate; }

    // Media type agreement as documented: a fully specified pmt is tried
    // alone; otherwise the receiving pin's types, then ours (reversed when
    // m_bTryMyTypesFirst), each filtered by MatchesPartial(pmt).
    virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);

protected:
    // One candidate type: CheckConnect, CheckMediaType, SetMediaType, the
    // peer's ReceiveConnection, CompleteConnect; undone on any failure.
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    // Every type of pEnum that matches pmt (null: all), in order.
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
    // Disconnect without the state check.
    HRESULT DisconnectInternal();

    WCHAR* m_pName;
    IPin* m_Connected; // counted; state lock
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock; // the filter's state lock, not owned
    bool m_bRunTimeError;
    bool m_bCanReconnectWhenActive;
    bool m_bTryMyTypesFirst;
    CBaseFilter* m_pFilter;      // not counted: the filter owns us
    IQualityControl* m_pQSink;   // not counted
    volatile LONG m_TypeVersion; // interlocked
    CMediaType m_mt;             // the connection's type; state lock
    REFERENCE_TIME m_tStart;     // from NewSegment
    REFERENCE_TIME m_tStop;
    double m_dRate;
};
