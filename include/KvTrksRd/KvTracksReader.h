// The Korvane Tracks Reader filter as a host sees it: its class id and its
// two control interfaces. Include KvTrksRd.h, which brings this file and
// the track engine's interfaces.
//
// Threads: every method may be called from any host thread at any time. The
// property methods take no lock: each property is one 32-bit value, written
// and read whole.
#pragma once

#include <objbase.h>

// {AABE43A8-86B8-4927-AC01-919EA2B5BA43}
DEFINE_GUID(CLSID_KvTracksReader, 0xaabe43a8, 0x86b8, 0x4927, 0xac, 0x01, 0x91, 0x9e, 0xa2, 0xb5,
            0xba, 0x43);
// {D3D96EB5-E707-420C-8559-AF8325272D42}
DEFINE_GUID(IID_IKvTracksReader, 0xd3d96eb5, 0xe707, 0x420c, 0x85, 0x59, 0xaf, 0x83, 0x25, 0x27,
            0x2d, 0x42);
// {6A37EC9B-B156-42CD-B09A-998E26F0B2E2}
DEFINE_GUID(IID_IKvCodecProfile, 0x6a37ec9b, 0xb156, 0x42cd, 0xb0, 0x9a, 0x99, 0x8e, 0x26, 0xf0,
            0xb2, 0xe2);

#ifdef __cplusplus

// The filter's control interface. Getters return the property itself and
// setters return nothing; the other methods return HRESULTs. The order of
// the methods is part of the interface.
struct IKvTracksReader : public IUnknown {
    // Replaces the tracks object. NULL: S_FALSE, nothing changes. Otherwise
    // the held object is released first, then pUnk is asked for IKvTracks and
    // that result returned; on failure no tracks object is held.
    virtual HRESULT STDMETHODCALLTYPE SetTracks(IUnknown* pUnk) = 0;
    // Nonzero: the output has as many channels as the widest counted track;
    // zero: as many as all counted tracks together. Default 0.
    virtual void STDMETHODCALLTYPE SetWidestTrackChannels(LONG lValue) = 0;
    virtual void STDMETHODCALLTYPE SetReserved1(LONG lValue) = 0; // kept for the host only
    virtual void STDMETHODCALLTYPE SetReserved2(LONG lValue) = 0; // kept for the host only
    // With PlayFromPosition 0: nonzero plays the engine's selection and
    // counts only audible tracks. Default 0.
    virtual void STDMETHODCALLTYPE SetPlaySelection(LONG lValue) = 0;
    // Nonzero: a track widens the play range only if it is also active
    // (track state kind 2). Default 1.
    virtual void STDMETHODCALLTYPE SetStrictTrackState(LONG lValue) = 0;
    virtual void STDMETHODCALLTYPE SetReserved3(LONG lValue) = 0; // kept for the host only
    // Asks a running DSS pass-through to stop delivering and idle until the
    // graph stops. Always S_OK.
    virtual HRESULT STDMETHODCALLTYPE RequestStop() = 0;
    // A new IKvTracks reference for the caller in *ppTracks. E_POINTER when
    // no tracks object is held or ppTracks is NULL.
    virtual HRESULT STDMETHODCALLTYPE GetTracks(void** ppTracks) = 0;
    // 4 to 16 characters: S_OK. NULL: E_POINTER; other lengths:
    // E_INVALIDARG. The filter keeps the string only while it lives, wipes
    // it when replaced or destroyed, and never shows or returns it.
    virtual HRESULT STDMETHODCALLTYPE SetPassword(const char* pszPassword) = 0;
    // Playback rate: magnitudes below 1 scale down the frames asked for each
    // sample. Takes effect at the next sample. S_OK.
    virtual HRESULT STDMETHODCALLTYPE SetPlaybackRate(float fRate) = 0;
    virtual LONG STDMETHODCALLTYPE GetWidestTrackChannels() = 0;
    virtual LONG STDMETHODCALLTYPE GetReserved1() = 0;
    virtual LONG STDMETHODCALLTYPE GetReserved2() = 0;
    virtual LONG STDMETHODCALLTYPE GetPlaySelection() = 0;
    virtual LONG STDMETHODCALLTYPE GetStrictTrackState() = 0;
    virtual LONG STDMETHODCALLTYPE GetReserved3() = 0;
    // Milliseconds of audio per allocator buffer for the next connection
    // (default: an eighth of a second). S_OK.
    virtual HRESULT STDMETHODCALLTYPE SetBufferDuration(LONG lMilliseconds) = 0;
    // Nonzero: play from the seek position to the end, counting every
    // track. Default 1.
    virtual void STDMETHODCALLTYPE SetPlayFromPosition(LONG lValue) = 0;
    virtual LONG STDMETHODCALLTYPE GetPlayFromPosition() = 0;
    // Handed unchanged to every reader before it starts. Default 0.
    virtual void STDMETHODCALLTYPE SetReaderParameter(LONG lValue) = 0;
    virtual LONG STDMETHODCALLTYPE GetReaderParameter() = 0;
};

// The codec profile of a coded WMA pass-through source. Outside that mode
// both methods return E_NOTIMPL.
struct IKvCodecProfile : public IUnknown {
    // Hands pProfile to a new reader of the source; WMA samples are then
    // delivered whole.
    virtual HRESULT STDMETHODCALLTYPE SetCodecProfile(void* pProfile) = 0;
    // Asks the source's reader for profile data. pOut NULL: E_POINTER.
    virtual HRESULT STDMETHODCALLTYPE GetCodecProfile(void* pOut, void* pParam) = 0;
};

#endif // __cplusplus
