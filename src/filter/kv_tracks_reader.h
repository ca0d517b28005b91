// CKvTracksReader: the source filter. It keeps the host's tracks object and
// the playback properties that the host sets through IKvTracksReader, and
// forwards the rate, the buffer duration and stop requests to its one
// output pin, the stream.
//
// Locks: the filter's state lock (CSource::m_cStateLock) is held around the
// creation of the stream and, briefly, in the destructor; m_csTracks guards
// m_pTracks only, so that a SetTracks racing a GetTracks never hands out a
// released object. No other property method takes a lock: every property is
// one aligned 32-bit value stored and loaded whole (RelaxedLoad/Store).
//
// Threads: host threads call IKvTracksReader and IKvCodecProfile at any time;
// the stream reads the properties back from the graph's threads (setup) and
// from its worker thread (start of play).
#pragma once

#include "core/reader_properties.h"
#include "engine/engine.h"
#include "frame/frame.h"

class CKvTracksStream;

class CKvTracksReader : public CSource,
                        public IKvTracksReader,
                        public IKvCodecProfile,
                        public IAMFilterMiscFlags {
public:
    // The factory template's creation function.
    static CUnknown* CALLBACK CreateInstance(LPUNKNOWN pUnkOuter, HRESULT* phr);

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaFilter
    STDMETHODIMP Stop() override;

    // IKvTracksReader
    STDMETHODIMP SetTracks(IUnknown* pUnk) override;
    STDMETHODIMP_(void) SetWidestTrackChannels(LONG lValue) override;
    STDMETHODIMP_(void) SetReserved1(LONG lValue) override;
    STDMETHODIMP_(void) SetReserved2(LONG lValue) override;
    STDMETHODIMP_(void) SetPlaySelection(LONG lValue) override;
    STDMETHODIMP_(void) SetStrictTrackState(LONG lValue) override;
    STDMETHODIMP_(void) SetReserved3(LONG lValue) override;
    STDMETHODIMP RequestStop() override;
    STDMETHODIMP GetTracks(void** ppTracks) override;
    STDMETHODIMP SetPassword(const char* pszPassword) override;
    STDMETHODIMP SetPlaybackRate(float fRate) override;
    STDMETHODIMP_(LONG) GetWidestTrackChannels() override;
    STDMETHODIMP_(LONG) GetReserved1() override;
    STDMETHODIMP_(LONG) GetReserved2() override;
    STDMETHODIMP_(LONG) GetPlaySelection() override;
    STDMETHODIMP_(LONG) GetStrictTrackState() override;
    STDMETHODIMP_(LONG) GetReserved3() override;
    STDMETHODIMP SetBufferDuration(LONG lMilliseconds) override;
    STDMETHODIMP_(void) SetPlayFromPosition(LONG lValue) override;
    STDMETHODIMP_(LONG) GetPlayFromPosition() override;
    STDMETHODIMP_(void) SetReaderParameter(LONG lValue) override;
    STDMETHODIMP_(LONG) GetReaderParameter() override;

    // IKvCodecProfile
    STDMETHODIMP SetCodecProfile(void* pProfile) override;
    STDMETHODIMP GetCodecProfile(void* pOut, void* pParam) override;

    // IAMFilterMiscFlags: graph tools and the graph manager treat the filter
    // as a source. Deliberately not IAMPushSource: the filter is not a live
    // device, and renderers must not treat it as one.
    STDMETHODIMP_(ULONG) GetMiscFlags() override;

    // The output pin, or null when construction could not make it.
    CKvTracksStream* Stream() const;

private:
    friend class CKvTracksReaderProbe; // test access to the members below

    CKvTracksReader(LPUNKNOWN pUnkOuter, HRESULT* phr);
    ~CKvTracksReader() override;

    Kv::CReaderProperties m_props;
    IKvTracks* m_pTracks; // counted; guarded by m_csTracks
    // A secret: wiped when replaced and at destruction.
    char m_szPassword[Kv::kPasswordBufferSize];
    // The last rate the host set, kept as the filter's own property only:
    // nothing reads it (there is no getter); the stream's copy is the one its
    // fill uses.
    float m_fRate;

    CCritSec m_csTracks;
};
