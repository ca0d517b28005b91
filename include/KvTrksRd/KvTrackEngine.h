/* The track engine's interfaces, as the Korvane Tracks Reader filter calls
 * them, usable from C and C++. A host implements these on its own engine
 * objects and hands the filter an object answering IKvTracks
 * (IKvTracksReader::SetTracks). The installed samples' two-track engine
 * (share/doc/KvTrksRd/samples/engine) is a complete small one; the host
 * guide (share/doc/KvTrksRd/host-guide.md) says how the pieces fit.
 *
 * Units: positions and lengths are sample frames (one sample of every
 * channel), 64-bit signed; buffer sizes are bytes; rates are frames per
 * second.
 *
 * Threads: the engine's objects must be callable from threads other than
 * the one that made them (no single-threaded apartment objects). Which
 * thread makes each call:
 * - IKvTracks: the graph's thread that asks the pin for its media type
 *   (connecting, or enumerating the pin's types while the graph is
 *   stopped): IsPassThroughSource, GetBitsPerSample, GetSampleRate,
 *   GetTrackId, GetChannelCount, GetLength, GetTrackState(1),
 *   GetSourceExtension, and CreateReader for a coded type. The streaming
 *   thread at each start of play (run, seek, rate change): GetTrackState,
 *   GetStartPosition, GetLength, CreateReader, and IKvTracksSelection's
 *   GetSelection. The host's thread in IKvCodecProfile::SetCodecProfile:
 *   CreateReader.
 * - IKvAudioReader: GetFormat with a media type on the graph's thread, on a
 *   reader made for that call alone and released at once (never started).
 *   GetFormat without one and GetProfile on the host's thread that calls
 *   IKvCodecProfile, only while the graph is stopped. SetRange,
 *   SetReaderOption, Start, SetPlainDownstream, Read and IsContinuous on
 *   the streaming thread.
 * - IKvAudioReader::Stop, then Release: on the streaming thread when Read
 *   reports the end of the data. A reader still started when the graph
 *   stops (stopped or released while running), or whose Read failed, is
 *   not stopped then: the next start of play ranges and starts it again
 *   (streaming thread, no Stop in between); otherwise Stop and Release come
 *   with the next media type query (the graph's thread) or with the
 *   filter's destruction (the thread that releases the filter's last
 *   reference: the host's, or the graph manager's as the host releases the
 *   graph).
 * The reader calls never come from two threads at once: they are
 * serialised by the pin's stream lock, or made while no streaming thread
 * exists. That holds per filter: one engine given to two filters has its
 * readers called at the same time from the two streaming threads, and its
 * IKvTracks methods from both filters' threads. Such an engine keeps each
 * reader's state in the reader and makes the tracks object's methods safe
 * to call concurrently (constant data, or a lock).
 * The media source (KvTrksMf.dll, KvTrksMf.h) makes the same calls, each on
 * the source's one serial work queue (MFAllocateWorkQueue) where the filter
 * uses the graph's thread or its streaming thread: never on the host's
 * thread that called the source (only SetTracks' QueryInterface and the
 * Release of a replaced object come on it, as with the filter), never while
 * the source holds its lock, and never two at once; the description (the
 * calls of a media type request) at the first CreatePresentationDescriptor, the start of play at
 * each Start, Read for the sample requests, Stop and Release at the end of
 * the data and at Shutdown, and IKvCodecProfile's calls while the source is
 * stopped.
 *
 * Locks: the streaming thread holds the pin's stream lock across Read and
 * IsContinuous. A reader method must not call back into the filter's
 * seeking or state methods (IMediaSeeking, IMediaControl, the filter's
 * Stop) and must not wait for a thread that does: that deadlocks a seek or
 * a stop. Read should return within about a buffer's duration; a Read that
 * blocks holds up every stop and seek until it returns.
 *
 * References: the usual COM rules. An object handed out through an
 * out-pointer (CreateReader, QueryInterface) carries one reference for the
 * caller. The filter holds its IKvTracks reference from SetTracks until it
 * is replaced or the filter is destroyed; its pin holds another from a
 * connection until its next setup or its destruction. So a tracks object
 * the host replaced, or one the pin rejected, stays referenced and may
 * still be called until then: the host releases its own reference and
 * never destroys the object behind the filter's back. Each reader the pin
 * creates is released when the data ends or the pin lets its tracks go,
 * after Stop if it was started; a new codec profile releases the old reader
 * without Stop. A seek keeps the reader and ranges and starts it again.
 *
 * Errors: every method returning HRESULT reports failure with a failing
 * code. What the host then sees differs by call (the host guide's table):
 * a failure while connecting fails the connection (IPin::Connect answers
 * VFW_E_NO_ACCEPTABLE_TYPES, the engine's code is in the trace), a failing
 * CreateReader, SetRange, SetReaderOption, Start or Read ends the run with
 * EC_ERRORABORT carrying the code.
 *
 * Exceptions: return HRESULTs. An engine written in C++ and linked into the
 * same module as the filter (one C++ runtime) may also throw CKorvException
 * (below) from any of these methods; the filter treats its code like a
 * returned one (a thrown success code other than S_FALSE is the engine
 * outside its contract and counts as E_UNEXPECTED). Across modules, as with KvTrksRd.dll, which
 * carries its own runtime: on x64 a C++ exception of a GCC-built engine still reaches the filter
 * (CKorvException keeps its code, anything else is E_FAIL); on x86 it ends the process in the
 * engine's own runtime, which searches only its own module's frames for a handler. A structured
 * exception of another runtime (an MSVC engine's throw, RaiseException with an application code)
 * becomes E_FAIL for the call on both architectures. A system fault (an
 * access violation) is not caught. */
#pragma once

#include <objbase.h>
#include <strmif.h>

/* {434BA9A6-C62C-49CC-AF5D-AA6BDC98E075} */
DEFINE_GUID(IID_IKvTracks, 0x434ba9a6, 0xc62c, 0x49cc, 0xaf, 0x5d, 0xaa, 0x6b, 0xdc, 0x98, 0xe0,
            0x75);
/* {EAEC2350-D5E8-4D06-9594-3D1F0A27F7CA} */
DEFINE_GUID(IID_IKvTracksSelection, 0xeaec2350, 0xd5e8, 0x4d06, 0x95, 0x94, 0x3d, 0x1f, 0x0a, 0x27,
            0xf7, 0xca);
/* {ECE3E4EB-C121-411E-BABC-196A1E68B1E2} */
DEFINE_GUID(IID_IKvPeerMarker, 0xece3e4eb, 0xc121, 0x411e, 0xba, 0xbc, 0x19, 0x6a, 0x1e, 0x68, 0xb1,
            0xe2);
/* {00D286B2-5F4B-44F9-B54B-F450EAC6CB59}: the filter reaches a reader only
 * through IKvTracks::CreateReader, never by QueryInterface; this id lets an
 * engine's reader answer QueryInterface consistently. */
DEFINE_GUID(IID_IKvAudioReader, 0x00d286b2, 0x5f4b, 0x44f9, 0xb5, 0x4b, 0xf4, 0x50, 0xea, 0xc6,
            0xcb, 0x59);

typedef struct IKvTracks IKvTracks;
typedef struct IKvTracksSelection IKvTracksSelection;
typedef struct IKvAudioReader IKvAudioReader;
typedef struct IKvPeerMarker IKvPeerMarker;

/* Reader modes handed to IKvTracks::CreateReader. */
enum KvReaderMode {
    KV_READER_MODE_PCM = 2, /* uncompressed data, or DSS blocks in pass-through */
    KV_READER_MODE_WMA = 4  /* coded WMA pass-through */
};

/* Track state kinds for IKvTracks::GetTrackState. */
enum KvTrackStateKind {
    KV_TRACK_STATE_AUDIBLE = 1, /* the track is heard (not muted) */
    KV_TRACK_STATE_ACTIVE = 2   /* the track counts for the play range in strict mode */
};

#ifdef __cplusplus

/* The one exception that may cross between the engine and the filter: it
 * carries a single HRESULT. The filter throws it by value and catches it by
 * reference inside its engine-facing operations; it never leaves a COM
 * method of the filter. */
class CKorvException {
public:
    explicit CKorvException(HRESULT hr) : m_hr(hr) {}
    HRESULT Code() const { return m_hr; }

    HRESULT m_hr;
};

/* The host's tracks object: the combined output of the engine. The filter
 * treats it as one track whose channels are the engine's output channels.
 * Any failing result fails the connection (or the start of play) with that
 * code, except where a method says otherwise. */
struct DECLSPEC_UUID("434BA9A6-C62C-49CC-AF5D-AA6BDC98E075") IKvTracks : public IUnknown {
    /* Nonzero: the source is one coded file delivered in its coded form
     * ("dss", "ds2" or "wma"); the readers then hand out coded data. */
    virtual BOOL STDMETHODCALLTYPE IsPassThroughSource() = 0;
    /* Writes the coded source file's extension, NUL-terminated, into
     * pszBuffer of cchBuffer bytes (the filter passes 6). Only called for a
     * pass-through source. The filter terminates the buffer itself whatever
     * is written, and ignores the result. */
    virtual HRESULT STDMETHODCALLTYPE GetSourceExtension(char* pszBuffer, int cchBuffer) = 0;
    /* Frames per second of the combined output. */
    virtual HRESULT STDMETHODCALLTYPE GetSampleRate(int* pnSamplesPerSec) = 0;
    /* Bits per sample of the combined output: 8, 16 or 24 integer PCM, 32
     * IEEE float. */
    virtual HRESULT STDMETHODCALLTYPE GetBitsPerSample(int* pnBitsPerSample) = 0;
    /* Channels of this track. */
    virtual HRESULT STDMETHODCALLTYPE GetChannelCount(int* pnChannels) = 0;
    /* Length of the track in frames; the pin's duration. */
    virtual HRESULT STDMETHODCALLTYPE GetLength(LONGLONG* pllFrames) = 0;
    /* Position of the track's first frame on the timeline, in frames. */
    virtual HRESULT STDMETHODCALLTYPE GetStartPosition(LONGLONG* pllFrame) = 0;
    /* nKind is a KvTrackStateKind; *pbState TRUE or FALSE. A failure or
     * FALSE leaves the track out (no failure of the connection). */
    virtual HRESULT STDMETHODCALLTYPE GetTrackState(int nKind, BOOL* pbState) = 0;
    /* Any value identifying the track; the filter only keeps it. */
    virtual HRESULT STDMETHODCALLTYPE GetTrackId(DWORD* pdwTrackId) = 0;
    /* Creates a new reader in the given KvReaderMode, with one reference
     * for the caller in *ppReader. On failure *ppReader is not used. */
    virtual HRESULT STDMETHODCALLTYPE CreateReader(IKvAudioReader** ppReader, int nMode) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKvTracks, 0x434ba9a6, 0xc62c, 0x49cc, 0xaf, 0x5d, 0xaa, 0x6b, 0xdc, 0x98, 0xe0,
                0x75)
#endif

/* Optional, by QueryInterface on IKvTracks: the host's selection, read at
 * each start of play when IKvTracksReader's PlaySelection applies. */
struct DECLSPEC_UUID("EAEC2350-D5E8-4D06-9594-3D1F0A27F7CA") IKvTracksSelection : public IUnknown {
    /* The selected range in frames, [*pllStart, *pllEnd); equal ends mean
     * no selection. The result is not checked: fill both values. */
    virtual HRESULT STDMETHODCALLTYPE GetSelection(LONGLONG* pllStart, LONGLONG* pllEnd) = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKvTracksSelection, 0xeaec2350, 0xd5e8, 0x4d06, 0x95, 0x94, 0x3d, 0x1f, 0x0a, 0x27,
                0xf7, 0xca)
#endif

/* Pulls one run of data. Methods in the order the filter uses them. */
struct DECLSPEC_UUID("00D286B2-5F4B-44F9-B54B-F450EAC6CB59") IKvAudioReader : public IUnknown {
    /* With pmt (graph thread, pass-through only): fills *pmt, zeroed by the
     * caller, with the coded media type; its format block (pbFormat,
     * cbFormat, allocated with CoTaskMemAlloc) and pUnk belong to the
     * caller afterwards. A malformed type fails the connection with
     * VFW_E_INVALIDMEDIATYPE. With a null pmt (host thread): takes pProfile
     * as the codec profile (WMA only); the result goes back to the host. */
    virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE* pmt, void* pProfile) = 0;
    /* The frames to read: [*pllStart, *pllEnd); an end of -1 reads to the
     * end of the data. The pointers are valid for the call only.
     * Coordinates: with IKvTracksReader's PlayFromPosition 1 (the default)
     * the start is the seek position in frames of the output, counted from
     * 0 (a seek to 1 s at 44.1 kHz gives 44100), GetStartPosition plays no
     * part, and the end is -1. With PlayFromPosition 0 both are timeline
     * frames: the selection, or the counted tracks' union of
     * [GetStartPosition, GetStartPosition + GetLength). The stop position is
     * never passed here: the filter cuts the data at the stop itself. */
    virtual HRESULT STDMETHODCALLTYPE SetRange(LONGLONG* pllStart, LONGLONG* pllEnd) = 0;
    /* The host's reader parameter (IKvTracksReader::SetReaderParameter). */
    virtual HRESULT STDMETHODCALLTYPE SetReaderOption(int nOption) = 0;
    /* Reading may begin. */
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    /* WMA only: TRUE unless the downstream filter answers IKvPeerMarker.
     * The result is not checked. */
    virtual HRESULT STDMETHODCALLTYPE SetPlainDownstream(BOOL bPlain) = 0;
    /* A run that ends at a stop makes one last Read with cbRequest 0:
     * answer S_OK with *pcbRead 0 (a failure raises EC_ERRORABORT after all
     * the audio arrived).
     * Writes at most cbRequest bytes to pBuffer (the filter's, valid for the
     * call only) and their count to *pcbRead. *pAmount (0.0 on entry)
     * receives the number of bytes of the track format that the data stands
     * for: for uncompressed data the bytes read; for coded data the decoded
     * size, which may be fractional. Reading less than a frame means the end
     * of the data: the filter stops and releases the reader and ends the
     * stream. More bytes than asked for, or an amount that is negative, not
     * finite or beyond 32 bits, is treated as a failure.
     * pBuffer may be the media sample that goes downstream itself (the
     * filter reads straight into it when the data is laid out as the
     * output): nothing may be written past its first cbRequest bytes, not
     * even scratch data, or the downstream filter's buffer is overrun. */
    virtual HRESULT STDMETHODCALLTYPE Read(BYTE* pBuffer, DWORD cbRequest, DWORD* pcbRead,
                                           double* pAmount) = 0;
    /* FALSE: the data just read does not follow on from the previous read;
     * the sample is marked as a discontinuity. */
    virtual BOOL STDMETHODCALLTYPE IsContinuous() = 0;
    /* Answers IKvCodecProfile::GetCodecProfile; both values pass unchanged
     * and the result goes back to the host. */
    virtual HRESULT STDMETHODCALLTYPE GetProfile(void* pOut, void* pArg) = 0;
    /* Reading ends; the filter then releases the reader. The result is not
     * checked. */
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKvAudioReader, 0x00d286b2, 0x5f4b, 0x44f9, 0xb5, 0x4b, 0xf4, 0x50, 0xea, 0xc6,
                0xcb, 0x59)
#endif

/* Answered (by QueryInterface) by a downstream filter that takes the
 * engine's own WMA packaging; it has no methods of its own. */
struct DECLSPEC_UUID("ECE3E4EB-C121-411E-BABC-196A1E68B1E2") IKvPeerMarker : public IUnknown {};
#ifdef __CRT_UUID_DECL
__CRT_UUID_DECL(IKvPeerMarker, 0xece3e4eb, 0xc121, 0x411e, 0xba, 0xbc, 0x19, 0x6a, 0x1e, 0x68, 0xb1,
                0xe2)
#endif

#else /* C */

/* The same interfaces as C vtables, in the same method order. A C engine
 * fills one of these per interface and points its objects' lpVtbl at it. */
typedef struct IKvTracksVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKvTracks* This, REFIID riid, void** ppv);
    ULONG(STDMETHODCALLTYPE* AddRef)(IKvTracks* This);
    ULONG(STDMETHODCALLTYPE* Release)(IKvTracks* This);
    BOOL(STDMETHODCALLTYPE* IsPassThroughSource)(IKvTracks* This);
    HRESULT(STDMETHODCALLTYPE* GetSourceExtension)(IKvTracks* This, char* pszBuffer, int cchBuffer);
    HRESULT(STDMETHODCALLTYPE* GetSampleRate)(IKvTracks* This, int* pnSamplesPerSec);
    HRESULT(STDMETHODCALLTYPE* GetBitsPerSample)(IKvTracks* This, int* pnBitsPerSample);
    HRESULT(STDMETHODCALLTYPE* GetChannelCount)(IKvTracks* This, int* pnChannels);
    HRESULT(STDMETHODCALLTYPE* GetLength)(IKvTracks* This, LONGLONG* pllFrames);
    HRESULT(STDMETHODCALLTYPE* GetStartPosition)(IKvTracks* This, LONGLONG* pllFrame);
    HRESULT(STDMETHODCALLTYPE* GetTrackState)(IKvTracks* This, int nKind, BOOL* pbState);
    HRESULT(STDMETHODCALLTYPE* GetTrackId)(IKvTracks* This, DWORD* pdwTrackId);
    HRESULT(STDMETHODCALLTYPE* CreateReader)(IKvTracks* This, IKvAudioReader** ppReader, int nMode);
} IKvTracksVtbl;

struct IKvTracks {
    CONST_VTBL struct IKvTracksVtbl* lpVtbl;
};

#define IKvTracks_QueryInterface(This, riid, ppv) ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IKvTracks_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IKvTracks_Release(This) ((This)->lpVtbl->Release(This))
#define IKvTracks_IsPassThroughSource(This) ((This)->lpVtbl->IsPassThroughSource(This))
#define IKvTracks_GetSourceExtension(This, psz, cch)                                               \
    ((This)->lpVtbl->GetSourceExtension(This, psz, cch))
#define IKvTracks_GetSampleRate(This, pn) ((This)->lpVtbl->GetSampleRate(This, pn))
#define IKvTracks_GetBitsPerSample(This, pn) ((This)->lpVtbl->GetBitsPerSample(This, pn))
#define IKvTracks_GetChannelCount(This, pn) ((This)->lpVtbl->GetChannelCount(This, pn))
#define IKvTracks_GetLength(This, pll) ((This)->lpVtbl->GetLength(This, pll))
#define IKvTracks_GetStartPosition(This, pll) ((This)->lpVtbl->GetStartPosition(This, pll))
#define IKvTracks_GetTrackState(This, n, pb) ((This)->lpVtbl->GetTrackState(This, n, pb))
#define IKvTracks_GetTrackId(This, pdw) ((This)->lpVtbl->GetTrackId(This, pdw))
#define IKvTracks_CreateReader(This, pp, n) ((This)->lpVtbl->CreateReader(This, pp, n))

typedef struct IKvTracksSelectionVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKvTracksSelection* This, REFIID riid, void** ppv);
    ULONG(STDMETHODCALLTYPE* AddRef)(IKvTracksSelection* This);
    ULONG(STDMETHODCALLTYPE* Release)(IKvTracksSelection* This);
    HRESULT(STDMETHODCALLTYPE* GetSelection)
    (IKvTracksSelection* This, LONGLONG* pllStart, LONGLONG* pllEnd);
} IKvTracksSelectionVtbl;

struct IKvTracksSelection {
    CONST_VTBL struct IKvTracksSelectionVtbl* lpVtbl;
};

#define IKvTracksSelection_QueryInterface(This, riid, ppv)                                         \
    ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IKvTracksSelection_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IKvTracksSelection_Release(This) ((This)->lpVtbl->Release(This))
#define IKvTracksSelection_GetSelection(This, ps, pe) ((This)->lpVtbl->GetSelection(This, ps, pe))

typedef struct IKvAudioReaderVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKvAudioReader* This, REFIID riid, void** ppv);
    ULONG(STDMETHODCALLTYPE* AddRef)(IKvAudioReader* This);
    ULONG(STDMETHODCALLTYPE* Release)(IKvAudioReader* This);
    HRESULT(STDMETHODCALLTYPE* GetFormat)(IKvAudioReader* This, AM_MEDIA_TYPE* pmt, void* pProfile);
    HRESULT(STDMETHODCALLTYPE* SetRange)
    (IKvAudioReader* This, LONGLONG* pllStart, LONGLONG* pllEnd);
    HRESULT(STDMETHODCALLTYPE* SetReaderOption)(IKvAudioReader* This, int nOption);
    HRESULT(STDMETHODCALLTYPE* Start)(IKvAudioReader* This);
    HRESULT(STDMETHODCALLTYPE* SetPlainDownstream)(IKvAudioReader* This, BOOL bPlain);
    HRESULT(STDMETHODCALLTYPE* Read)
    (IKvAudioReader* This, BYTE* pBuffer, DWORD cbRequest, DWORD* pcbRead, double* pAmount);
    BOOL(STDMETHODCALLTYPE* IsContinuous)(IKvAudioReader* This);
    HRESULT(STDMETHODCALLTYPE* GetProfile)(IKvAudioReader* This, void* pOut, void* pArg);
    HRESULT(STDMETHODCALLTYPE* Stop)(IKvAudioReader* This);
} IKvAudioReaderVtbl;

struct IKvAudioReader {
    CONST_VTBL struct IKvAudioReaderVtbl* lpVtbl;
};

#define IKvAudioReader_QueryInterface(This, riid, ppv)                                             \
    ((This)->lpVtbl->QueryInterface(This, riid, ppv))
#define IKvAudioReader_AddRef(This) ((This)->lpVtbl->AddRef(This))
#define IKvAudioReader_Release(This) ((This)->lpVtbl->Release(This))
#define IKvAudioReader_GetFormat(This, pmt, p) ((This)->lpVtbl->GetFormat(This, pmt, p))
#define IKvAudioReader_SetRange(This, ps, pe) ((This)->lpVtbl->SetRange(This, ps, pe))
#define IKvAudioReader_SetReaderOption(This, n) ((This)->lpVtbl->SetReaderOption(This, n))
#define IKvAudioReader_Start(This) ((This)->lpVtbl->Start(This))
#define IKvAudioReader_SetPlainDownstream(This, b) ((This)->lpVtbl->SetPlainDownstream(This, b))
#define IKvAudioReader_Read(This, pb, cb, pcb, pa) ((This)->lpVtbl->Read(This, pb, cb, pcb, pa))
#define IKvAudioReader_IsContinuous(This) ((This)->lpVtbl->IsContinuous(This))
#define IKvAudioReader_GetProfile(This, pOut, pArg) ((This)->lpVtbl->GetProfile(This, pOut, pArg))
#define IKvAudioReader_Stop(This) ((This)->lpVtbl->Stop(This))

typedef struct IKvPeerMarkerVtbl {
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(IKvPeerMarker* This, REFIID riid, void** ppv);
    ULONG(STDMETHODCALLTYPE* AddRef)(IKvPeerMarker* This);
    ULONG(STDMETHODCALLTYPE* Release)(IKvPeerMarker* This);
} IKvPeerMarkerVtbl;

struct IKvPeerMarker {
    CONST_VTBL struct IKvPeerMarkerVtbl* lpVtbl;
};

#endif /* __cplusplus */
