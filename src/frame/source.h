// CSource: a source filter whose pins are CSourceStream output pins.
//
// Locks: m_cStateLock is the filter's state lock (CBaseFilter::m_pLock). It
// guards m_iPins and m_paStreams; AddPin and RemovePin take it, and so do
// GetPinCount and GetPin, which the frame also calls with it held. Lock
// order: the state lock, then a stream's own lock.
//
// Ownership: the streams add themselves from their constructors and remove
// themselves from their destructors; the filter's destructor deletes every
// stream still present, then the array.
//
// Threads: the graph's threads; streams' worker threads never take the
// state lock.
#pragma once

#include "frame/basefilter.h"
#include "platform/critsec.h"

class CSourceStream;

class CSource : public CBaseFilter {
public:
    CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
    CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    // Appends pStream (E_OUTOFMEMORY when the array cannot grow; the stream
    // is then not added).
    HRESULT AddPin(CSourceStream* pStream);
    // Takes pStream out of the array (S_FALSE when it is not there); the
    // stream itself is not deleted.
    HRESULT RemovePin(CSourceStream* pStream);

    CCritSec* pStateLock() { return &m_cStateLock; }

protected:
    int m_iPins;                 // state lock
    CSourceStream** m_paStreams; // new[]'d; state lock
    CCritSec m_cStateLock;
};
