/* The Korvane Tracks Reader filter as a host sees it: its class id and its
 * two control interfaces, usable from C and C++. Include KvTrksRd.h, which
 * brings this file and the track engine's interfaces.
 *
 * Getting the filter: CoCreateInstance(CLSID_KvTracksReader) once the
 * module is registered (KvTrksRdReg.dll through regsvr32), or without any
 * registration by loading KvTrksRd.dll and calling its DllGetClassObject
 * for IID_IClassFactory. The filter answers IBaseFilter (and IMediaFilter,
 * IPersist), IAMovieSetup, IAMFilterMiscFlags (a source),
 * IKvTracksReader and IKvCodecProfile, all with one identity; it can be
 * aggregated. Its one output pin is named "Audio output pin" in the graph
 * (IPin::QueryPinInfo); the filter mapper lists the registered pin as
 * "Audio Pin". The pin answers IMediaSeeking in media time: its SetRate
 * takes only rates above 1.0 (E_INVALIDARG otherwise, nothing changed), so
 * once a rate is set nothing returns that filter to 1.0 (a new filter
 * starts at 1.0); the rate divides the time stamps, not the audio (the
 * host guide, share/doc/KvTrksRd/host-guide.md, has the details).
 *
 * The stop position: uncompressed output ends with the frame before
 * trunc(stop x rate / 10^7), the truncation the start frame
 * trunc(start x rate / 10^7) uses, so a run delivers the whole frames from
 * the one the start lies in up to that stop frame, whatever the start's
 * alignment (a stop at the duration counts the source's last frame). Every
 * stop but 0 is honoured, also one beyond the duration measured at
 * connection; the construction value 2^62 - 1 is out of reach. A DSS
 * pass-through trims the block that crosses the stop instead.
 *
 * Threads: every method below may be called from any host thread at any
 * time, also while the graph runs; the interfaces are free-threaded. The
 * property methods take no lock: each property is one 32-bit value, written
 * and read whole, so a value set on one thread is seen by the filter's
 * threads at their next read.
 *
 * Units: times and positions are REFERENCE_TIME (100 ns) on IMediaSeeking;
 * durations here are milliseconds; the engine counts sample frames.
 *
 * In C, call through lpVtbl or the IKvTracksReader_Method(This, ...)
 * macros, as with any COM header; these macros are defined whether or not
 * COBJMACROS is. */
#pragma once

#include <objbase.h>

/* {AABE43A8-86B8-4927-AC01-919EA2B5BA43}, friendly name
 * "Korvane Tracks Reader". */
DEFINE_GUID(CLSID_KvTracksReader, 0xaabe43a8, 0x86b8, 0x4927, 0xac, 0x01, 0x91, 0x9e, 0xa2, 0xb5,
            0xba, 0x43);
/* {D3D96EB5-E707-420C-8559-AF8325272D42} */
DEFINE_GUID(IID_IKvTracksReader, 0xd3d96eb5, 0xe707, 0x420c, 0x85, 0x59, 0xaf, 0x83, 0x25, 0x27,
            0x2d, 0x42);
/* {6A37EC9B-B156-42CD-B09A-998E26F0B2E2} */
DEFINE_GUID(IID_IKvCodecProfile, 0x6a37ec9b, 0xb156, 0x42cd, 0xb0, 0x9a, 0x99, 0x8e, 0x26, 0xf0,
            0xb2, 0xe2);

typedef struct IKvTracksReader IKvTracksReader;
typedef struct IKvCodecProfile IKvCodecProfile;

#ifdef __cplusplus

/* The filter's control interface. Getters return the property itself and
 * setters return nothing; the other methods return HRESULTs. The order of
 * the methods is part of the interface.
 *
 * When a property takes effect: WidestTrackChannels, PlayFromPosition and
 * PlaySelection when the graph next asks the pin for its media type (a
 * connection); PlayFromPosition, PlaySelection, StrictTrackState and
 * ReaderParameter also at every start of play (run, seek); the rate and the
 * buffer duration as described at their setters. */
struct DECLSPEC_UUID("D3D96EB5-E707-420C-8559-AF8325272D42") IKvTracksReader : public IUnknown {
    /* Hands the filter the engine's tracks object. pUnk: any interface of
     * it; the filter asks it for IKvTracks and keeps that reference (its
     * own, released when replaced or when the filter is destroyed); the
     * caller keeps its own reference. The held object is released first,
     * then pUnk is asked. Set it before connecting the pin; a replacement
     * is picked up at the next connection. The pin keeps a reference of its
     * own to the tracks it connected with until its next setup or its
     * destruction, so a replaced or rejected engine may still be called
     * until then: release it, never destroy it behind the filter.
     * S_OK: held. S_FALSE: pUnk is NULL, nothing changed. E_NOINTERFACE (or
     * whatever the object's QueryInterface returns): no tracks object is
     * held any more. */
    virtual HRESULT STDMETHODCALLTYPE SetTracks(IUnknown* pUnk) = 0;
    /* Nonzero: the output has as many channels as the widest counted track;
     * zero: as many as all counted tracks together. Default 0. */
    virtual void STDMETHODCALLTYPE SetWidestTrackChannels(LONG lValue) = 0;
    virtual void STDMETHODCALLTYPE SetReserved1(LONG lValue) = 0; /* kept for the host only */
    virtual void STDMETHODCALLTYPE SetReserved2(LONG lValue) = 0; /* kept for the host only */
    /* With PlayFromPosition 0: nonzero plays the engine's selection
     * (IKvTracksSelection) when it is not empty, and counts only audible
     * tracks. Default 0. */
    virtual void STDMETHODCALLTYPE SetPlaySelection(LONG lValue) = 0;
    /* Nonzero: a track widens the play range only if it is also active
     * (track state kind 2). Default 1. */
    virtual void STDMETHODCALLTYPE SetStrictTrackState(LONG lValue) = 0;
    virtual void STDMETHODCALLTYPE SetReserved3(LONG lValue) = 0; /* kept for the host only */
    /* Asks a running DSS pass-through to stop delivering and idle until the
     * graph stops; the request is cleared at the next start of play. Never
     * blocks. Always S_OK. */
    virtual HRESULT STDMETHODCALLTYPE RequestStop() = 0;
    /* A new IKvTracks reference in *ppTracks (void** so that C hosts need
     * no cast); the caller releases it.
     * S_OK. E_POINTER: no tracks object is held, or ppTracks is NULL. */
    virtual HRESULT STDMETHODCALLTYPE GetTracks(void** ppTracks) = 0;
    /* pszPassword: 4 to 16 bytes before its terminator, copied; the caller
     * keeps its buffer. Only kept: nothing in the filter reads it, and it
     * is not handed to the engine (a protected source is the engine's
     * business). The filter keeps the string only while it lives, wipes it
     * when replaced or destroyed, and never shows, returns or traces it.
     * S_OK. E_POINTER: NULL. E_INVALIDARG: another length; nothing stored. */
    virtual HRESULT STDMETHODCALLTYPE SetPassword(const char* pszPassword) = 0;
    /* Playback rate, 1.0 normal. It changes how much is read per fill, not
     * the output: a magnitude below 1 asks the reader for that fraction of
     * each sample's frames (truncated), and the sample then carries and is
     * stamped with what was read; the audio is neither resampled nor
     * stretched, and the format stays. 1.0, faster rates, -1.0 and NaN read
     * whole samples; 0 reads nothing, which ends the stream at the next
     * fill. Not range-checked. Takes effect at the next sample, without a
     * restart. S_OK. (Not the seeking rate: IMediaSeeking::SetRate on the
     * pin restarts playback and divides the time stamps.) */
    virtual HRESULT STDMETHODCALLTYPE SetPlaybackRate(float fRate) = 0;
    virtual LONG STDMETHODCALLTYPE GetWidestTrackChannels() = 0;
    virtual LONG STDMETHODCALLTYPE GetReserved1() = 0;
    virtual LONG STDMETHODCALLTYPE GetReserved2() = 0;
    virtual LONG STDMETHODCALLTYPE GetPlaySelection() = 0;
    virtual LONG STDMETHODCALLTYPE GetStrictTrackState() = 0;
    virtual LONG STDMETHODCALLTYPE GetReserved3() = 0;
    /* Milliseconds of audio per allocator buffer, used at the next
     * connection's allocator negotiation (default: an eighth of a second).
     * Not range-checked: S_OK for any value, and after 0 or a negative one
     * the next connection fails (VFW_E_NO_ACCEPTABLE_TYPES). */
    virtual HRESULT STDMETHODCALLTYPE SetBufferDuration(LONG lMilliseconds) = 0;
    /* Nonzero: play from the seek position to the end, counting every
     * track. Default 1. Zero: every run plays the range PlaySelection or
     * the tracks' extent chooses, whatever the seek position: a seek
     * restarts that range from its beginning, while the pin's
     * GetCurrentPosition reports the requested time (advancing with each
     * sample) and GetDuration the whole source. The stop counts from the
     * range's beginning too: a stop of T ends such a run after T of its
     * range, and the stop every connection leaves (the whole length) never
     * cuts it. */
    virtual void STDMETHODCALLTYPE SetPlayFromPosition(LONG lValue) = 0;
    virtual LONG STDMETHODCALLTYPE GetPlayFromPosition() = 0;
    /* Handed unchanged to every reader (IKvAudioReader::SetReaderOption)
     * before it starts. Default 0. */
    virtual void STDMETHODCALLTYPE SetReaderParameter(LONG lValue) = 0;
    virtual LONG STDMETHODCALLTYPE GetReaderParameter() = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKvTracksReader, 0xd3d96eb5, 0xe707, 0x420c, 0x85, 0x59, 0xaf, 0x83, 0x25, 0x27,
                0x2d, 0x42)
#endif

/* The codec profile of a coded WMA pass-through source. Both methods work
 * only while the filter is stopped (the pin has no streaming thread); both
 * pointers pass to the engine's reader unchanged, and what they point to is
 * the engine's business.
 * Results besides the reader's own, in the order they are checked:
 * E_POINTER (GetCodecProfile's pOut NULL); E_NOTIMPL outside WMA
 * pass-through (PCM output, DSS), whatever the graph's state;
 * VFW_E_NOT_STOPPED while the graph is paused or running; E_FAIL if the
 * filter has no output pin. */
struct DECLSPEC_UUID("6A37EC9B-B156-42CD-B09A-998E26F0B2E2") IKvCodecProfile : public IUnknown {
    /* Replaces the source's reader by a new one that takes pProfile
     * (IKvAudioReader::GetFormat(NULL, pProfile)); WMA samples are then
     * delivered whole. Returns the reader's result, or CreateReader's
     * failure. */
    virtual HRESULT STDMETHODCALLTYPE SetCodecProfile(void* pProfile) = 0;
    /* Asks the source's reader for profile data
     * (IKvAudioReader::GetProfile(pOut, pParam)) and returns its result.
     * E_POINTER: pOut NULL, in every mode. VFW_E_WRONG_STATE: the end of
     * the data released the reader, and no new one was made yet. */
    virtual HRESULT STDMETHODCALLTYPE GetCodecProfile(void* pOut, void* pParam) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKvCodecProfile, 0x6a37ec9b, 0xb156, 0x42cd, 0xb0, 0x9a, 0x99, 0x8e, 0x26, 0xf0,
                0xb2, 0xe2)
#endif

#else /* C */

/* The same interfaces as C vtables, in the same method order. */
typedef struct IKvTracksReaderVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKvTracksReader* This, REFIID riid, void** ppv);
    ULONG(STDMETHODCALLTYPE* AddRef)(IKvTracksReader* This);
    ULONG(STDMETHODCALLTYPE* Release)(IKvTracksReader* This);
    HRESULT(STDMETHODCALLTYPE* SetTracks)(IKvTracksReader* This, IUnknown* pUnk);
    void(STDMETHODCALLTYPE* SetWidestTrackChannels)(IKvTracksReader* This, LONG lValue);
    void(STDMETHODCALLTYPE* SetReserved1)(IKvTracksReader* This, LONG lValue);
    void(STDMETHODCALLTYPE* SetReserved2)(IKvTracksReader* This, LONG lValue);
    void(STDMETHODCALLTYPE* SetPlaySelection)(IKvTracksReader* This, LONG lValue);
    void(STDMETHODCALLTYPE* SetStrictTrackState)(IKvTracksReader* This, LONG lValue);
    void(STDMETHODCALLTYPE* SetReserved3)(IKvTracksReader* This, LONG lValue);
    HRESULT(STDMETHODCALLTYPE* RequestStop)(IKvTracksReader* This);
    HRESULT(STDMETHODCALLTYPE* GetTracks)(IKvTracksReader* This, void** ppTracks);
    HRESULT(STDMETHODCALLTYPE* SetPassword)(IKvTracksReader* This, const char* pszPassword);
    HRESULT(STDMETHODCALLTYPE* SetPlaybackRate)(IKvTracksReader* This, float fRate);
    LONG(STDMETHODCALLTYPE* GetWidestTrackChannels)(IKvTracksReader* This);
    LONG(STDMETHODCALLTYPE* GetReserved1)(IKvTracksReader* This);
    LONG(STDMETHODCALLTYPE* GetReserved2)(IKvTracksReader* This);
    LONG(STDMETHODCALLTYPE* GetPlaySelection)(IKvTracksReader* This);
    LONG(STDMETHODCALLTYPE* GetStrictTrackState)(IKvTracksReader* This);
    LONG(STDMETHODCALLTYPE* GetReserved3)(IKvTracksReader* This);
    HRESULT(STDMETHODCALLTYPE* SetBufferDuration)(IKvTracksReader* This, LONG lMilliseconds);
    void(STDMETHODCALLTYPE* SetPlayFromPosition)(IKvTracksReader* This, LONG lValue);
    LONG(STDMETHODCALLTYPE* GetPlayFromPosition)(IKvTracksReader* This);
    void(STDMETHODCALLTYPE* SetReaderParameter)(IKvTracksReader* This, LONG lValue);
    LONG(STDMETHODCALLTYPE* GetReaderParameter)(IKvTracksReader* This);
} IKvTracksReaderVtbl;

struct IKvTracksReader {
    CONST_VTBL struct IKvTracksReaderVtbl* lpVtbl;
};

#define IKvTracksReader_QueryInterface(This, riid, ppv)                                            \
    ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IKvTracksReader_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IKvTracksReader_Release(This) ((This)->lpVtbl->Release(This))
#define IKvTracksReader_SetTracks(This, pUnk) ((This)->lpVtbl->SetTracks(This, pUnk))
#define IKvTracksReader_SetWidestTrackChannels(This, l)                                            \
    ((This)->lpVtbl->SetWidestTrackChannels(This, l))
#define IKvTracksReader_SetReserved1(This, l) ((This)->lpVtbl->SetReserved1(This, l))
#define IKvTracksReader_SetReserved2(This, l) ((This)->lpVtbl->SetReserved2(This, l))
#define IKvTracksReader_SetPlaySelection(This, l) ((This)->lpVtbl->SetPlaySelection(This, l))
#define IKvTracksReader_SetStrictTrackState(This, l) ((This)->lpVtbl->SetStrictTrackState(This, l))
#define IKvTracksReader_SetReserved3(This, l) ((This)->lpVtbl->SetReserved3(This, l))
#define IKvTracksReader_RequestStop(This) ((This)->lpVtbl->RequestStop(This))
#define IKvTracksReader_GetTracks(This, pp) ((This)->lpVtbl->GetTracks(This, pp))
#define IKvTracksReader_SetPassword(This, psz) ((This)->lpVtbl->SetPassword(This, psz))
#define IKvTracksReader_SetPlaybackRate(This, f) ((This)->lpVtbl->SetPlaybackRate(This, f))
#define IKvTracksReader_GetWidestTrackChannels(This) ((This)->lpVtbl->GetWidestTrackChannels(This))
#define IKvTracksReader_GetReserved1(This) ((This)->lpVtbl->GetReserved1(This))
#define IKvTracksReader_GetReserved2(This) ((This)->lpVtbl->GetReserved2(This))
#define IKvTracksReader_GetPlaySelection(This) ((This)->lpVtbl->GetPlaySelection(This))
#define IKvTracksReader_GetStrictTrackState(This) ((This)->lpVtbl->GetStrictTrackState(This))
#define IKvTracksReader_GetReserved3(This) ((This)->lpVtbl->GetReserved3(This))
#define IKvTracksReader_SetBufferDuration(This, ms) ((This)->lpVtbl->SetBufferDuration(This, ms))
#define IKvTracksReader_SetPlayFromPosition(This, l) ((This)->lpVtbl->SetPlayFromPosition(This, l))
#define IKvTracksReader_GetPlayFromPosition(This) ((This)->lpVtbl->GetPlayFromPosition(This))
#define IKvTracksReader_SetReaderParameter(This, l) ((This)->lpVtbl->SetReaderParameter(This, l))
#define IKvTracksReader_GetReaderParameter(This) ((This)->lpVtbl->GetReaderParameter(This))

typedef struct IKvCodecProfileVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKvCodecProfile* This, REFIID riid, void** ppv);
    ULONG(STDMETHODCALLTYPE* AddRef)(IKvCodecProfile* This);
    ULONG(STDMETHODCALLTYPE* Release)(IKvCodecProfile* This);
    HRESULT(STDMETHODCALLTYPE* SetCodecProfile)(IKvCodecProfile* This, void* pProfile);
    HRESULT(STDMETHODCALLTYPE* GetCodecProfile)(IKvCodecProfile* This, void* pOut, void* pParam);
} IKvCodecProfileVtbl;

struct IKvCodecProfile {
    CONST_VTBL struct IKvCodecProfileVtbl* lpVtbl;
};

#define IKvCodecProfile_QueryInterface(This, riid, ppv)                                            \
    ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IKvCodecProfile_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IKvCodecProfile_Release(This) ((This)->lpVtbl->Release(This))
#define IKvCodecProfile_SetCodecProfile(This, p) ((This)->lpVtbl->SetCodecProfile(This, p))
#define IKvCodecProfile_GetCodecProfile(This, pOut, pParam)                                        \
    ((This)->lpVtbl->GetCodecProfile(This, pOut, pParam))

#endif /* __cplusplus */
