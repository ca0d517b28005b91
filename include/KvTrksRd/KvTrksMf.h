/* The Korvane Tracks Media Source: the same track engine as the filter, for
 * Media Foundation hosts (the source reader, the media session, URL-based
 * consumers through the scheme handler). Usable from C and C++. Define
 * INITGUID before including this in exactly one source file of the host (or
 * include <initguid.h> first) to define the ids there; link mfplat, mfuuid,
 * ole32 and uuid.
 *
 * Getting the source: CoCreateInstance(CLSID_KvTracksMediaSource) once
 * KvTrksMfReg.dll is registered (regsvr32), or without any registration by
 * loading KvTrksMf.dll and calling its DllGetClassObject for
 * IID_IClassFactory. The process must have called MFStartup before it
 * creates a source. The object answers IMFMediaSource (with
 * IMFMediaEventGenerator), IMFGetService (MF_RATE_CONTROL_SERVICE:
 * IMFRateSupport, IMFRateControl), IKvTracksReader and IKvCodecProfile with
 * the filter's ids and meanings (KvTracksReader.h), IKvMediaSourceStop and
 * IKvTracksScheme (below); it has one stream, id 0, with one media type.
 *
 * Differences from the filter:
 * - Times are Media Foundation's: a sample's time is its media position in
 *   100 ns units (the time of its first frame: the start frame of a run is
 *   the one the start position lies in), not restarted at 0 after a seek
 *   and not divided by the rate. Bytes, durations and pieces are the
 *   filter's: the same fill, the same split into pieces of at most a
 *   sixteenth of a second, the same DSS trim.
 * - The stop position is set through IKvMediaSourceStop (Start has none).
 * - The source is described once, at its first CreatePresentationDescriptor:
 *   the engine's format, length and pass-through kind are read then, and a
 *   later SetTracks is kept but does not change this source (make another
 *   source for another tracks object). SetBufferDuration and
 *   SetWidestTrackChannels also take effect only up to that point.
 * - RequestStop: without a graph to stop, a DSS pass-through source that has
 *   been asked to stop answers its next sample request with the end of the
 *   stream (MEEndOfStream, then MEEndOfPresentation); the request is cleared
 *   at the next Start. PCM and WMA ignore it, as in the filter.
 * - WMA pass-through: the reader is told the downstream is plain (there is
 *   no downstream filter to answer IKvPeerMarker).
 * - IKvCodecProfile works only while the source is stopped
 *   (MF_E_INVALIDREQUEST otherwise).
 * - After Shutdown every method answers MF_E_SHUTDOWN where it returns an
 *   HRESULT; the source has then released the engine's readers and tracks
 *   object.
 *
 * Threads: every method may be called from any thread. Every call into the
 * engine is made on one serial work queue of the source (MFAllocateWorkQueue),
 * never on the caller's thread and never while the source holds its lock;
 * the methods that need the engine's answer (CreatePresentationDescriptor,
 * the codec profile, Shutdown) wait for that work. Events are queued on the
 * source's and the stream's event queues from that work queue. */
#pragma once

#include <objbase.h>
#include <mfidl.h>

/* {A80733D5-975D-4DCE-91BF-97A979A7692A}, friendly name
 * "Korvane Tracks Media Source". */
DEFINE_GUID(CLSID_KvTracksMediaSource, 0xa80733d5, 0x975d, 0x4dce, 0x91, 0xbf, 0x97, 0xa9, 0x79,
            0xa7, 0x69, 0x2a);
/* {DE00539D-06A0-430F-A520-8FAFA81CCBC3} */
DEFINE_GUID(IID_IKvMediaSourceStop, 0xde00539d, 0x06a0, 0x430f, 0xa5, 0x20, 0x8f, 0xaf, 0xa8, 0x1c,
            0xcb, 0xc3);
/* {CBC75E6B-9003-47C7-BE21-8980470ECD2E} */
DEFINE_GUID(IID_IKvTracksScheme, 0xcbc75e6b, 0x9003, 0x47c7, 0xbe, 0x21, 0x89, 0x80, 0x47, 0x0e,
            0xcd, 0x2e);

/* The URL scheme the scheme handler serves, with its colon, as
 * MFRegisterLocalSchemeHandler takes it. */
#define KVTRACKS_URL_SCHEME L"kvtracks:"

typedef struct IKvMediaSourceStop IKvMediaSourceStop;
typedef struct IKvTracksScheme IKvTracksScheme;

#ifdef __cplusplus

/* The stop position of the source's runs. */
struct DECLSPEC_UUID("DE00539D-06A0-430F-A520-8FAFA81CCBC3") IKvMediaSourceStop : public IUnknown {
    /* rtStop: a media position in 100 ns units. The last uncompressed
     * sample of a run ends at the frame the position lies in (frame
     * floor(rtStop * rate / 10^7)), and the DSS block that crosses it is
     * trimmed exactly as the filter trims it; a position at or past the
     * source's length cuts nothing. Takes effect at the next Start; the
     * default is the source's length. S_OK. E_INVALIDARG: negative.
     * MF_E_SHUTDOWN. */
    virtual HRESULT STDMETHODCALLTYPE SetStopPosition(LONGLONG rtStop) = 0;
    /* The position set, or the source's length (0 before the source is
     * described) when none was. S_OK. E_POINTER. MF_E_SHUTDOWN. */
    virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* prtStop) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKvMediaSourceStop, 0xde00539d, 0x06a0, 0x430f, 0xa5, 0x20, 0x8f, 0xaf, 0xa8, 0x1c,
                0xcb, 0xc3)
#endif

/* kvtracks: URLs. A host publishes a tracks object under a name; the URL
 * "kvtracks:name" then opens a new media source over it (default
 * properties) in this process, for any consumer that resolves URLs once the
 * scheme handler is registered:
 *   scheme->PublishTracks(L"session1", engine);
 *   scheme->GetSchemeHandlerActivate(&activate);
 *   MFRegisterLocalSchemeHandler(KVTRACKS_URL_SCHEME, activate);
 *   ... IMFMediaEngine::SetSource(L"kvtracks:session1") ...
 * The names are process-wide and shared by every source object of the
 * module; the module holds a reference to each published object until it is
 * withdrawn. Answered by every media source object. */
struct DECLSPEC_UUID("CBC75E6B-9003-47C7-BE21-8980470ECD2E") IKvTracksScheme : public IUnknown {
    /* pszName: 1 to 64 characters, compared exactly; pTracks: any interface
     * of an object answering IKvTracks. A name published again is replaced.
     * S_OK. E_POINTER. E_INVALIDARG: the name's length.
     * E_NOINTERFACE: pTracks has no IKvTracks. */
    virtual HRESULT STDMETHODCALLTYPE PublishTracks(LPCWSTR pszName, IUnknown* pTracks) = 0;
    /* S_OK; S_FALSE when the name was not published. E_POINTER. */
    virtual HRESULT STDMETHODCALLTYPE WithdrawTracks(LPCWSTR pszName) = 0;
    /* An activation object for MFRegisterLocalSchemeHandler: it makes the
     * scheme handler (IMFSchemeHandler), which resolves kvtracks: URLs to
     * media sources (MF_RESOLUTION_MEDIASOURCE only). S_OK. E_POINTER. */
    virtual HRESULT STDMETHODCALLTYPE GetSchemeHandlerActivate(IMFActivate** ppActivate) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKvTracksScheme, 0xcbc75e6b, 0x9003, 0x47c7, 0xbe, 0x21, 0x89, 0x80, 0x47, 0x0e,
                0xcd, 0x2e)
#endif

#else /* C */

typedef struct IKvMediaSourceStopVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKvMediaSourceStop* This, REFIID riid, void** ppv);
    ULONG(STDMETHODCALLTYPE* AddRef)(IKvMediaSourceStop* This);
    ULONG(STDMETHODCALLTYPE* Release)(IKvMediaSourceStop* This);
    HRESULT(STDMETHODCALLTYPE* SetStopPosition)(IKvMediaSourceStop* This, LONGLONG rtStop);
    HRESULT(STDMETHODCALLTYPE* GetStopPosition)(IKvMediaSourceStop* This, LONGLONG* prtStop);
} IKvMediaSourceStopVtbl;

struct IKvMediaSourceStop {
    CONST_VTBL struct IKvMediaSourceStopVtbl* lpVtbl;
};

typedef struct IKvTracksSchemeVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKvTracksScheme* This, REFIID riid, void** ppv);
    ULONG(STDMETHODCALLTYPE* AddRef)(IKvTracksScheme* This);
    ULONG(STDMETHODCALLTYPE* Release)(IKvTracksScheme* This);
    HRESULT(STDMETHODCALLTYPE* PublishTracks)
    (IKvTracksScheme* This, LPCWSTR pszName, IUnknown* pTracks);
    HRESULT(STDMETHODCALLTYPE* WithdrawTracks)(IKvTracksScheme* This, LPCWSTR pszName);
    HRESULT(STDMETHODCALLTYPE* GetSchemeHandlerActivate)
    (IKvTracksScheme* This, IMFActivate** ppActivate);
} IKvTracksSchemeVtbl;

struct IKvTracksScheme {
    CONST_VTBL struct IKvTracksSchemeVtbl* lpVtbl;
};

#endif /* __cplusplus */
