// The track engine's interfaces, as the Korvane Tracks Reader filter calls
// them. A host implements these on its own engine objects and hands the
// filter an object answering IKvTracks (IKvTracksReader::SetTracks).
//
// Units: positions and lengths are sample frames (one sample of every
// channel), 64-bit signed; buffer sizes are bytes; rates are frames per
// second.
//
// Threads: the filter calls IKvTracks from the graph's threads (media type
// negotiation) and from its streaming thread (start of play); it calls an
// IKvAudioReader from the streaming thread, except for creation and the codec
// profile calls, which come from the thread that asks for them. The filter
// never calls one object from two threads at once for the streaming calls
// (Read, IsContinuous, SetRange, Start, Stop).
//
// Errors: every method returning HRESULT reports failure with a failing code.
// An engine may also throw CKorvException (below) from any of these methods;
// the filter catches it where it catches its own and treats its code like a
// returned one. Other exceptions must not leave the engine.
#pragma once

#include <objbase.h>
#include <strmif.h>

// {434BA9A6-C62C-49CC-AF5D-AA6BDC98E075}
DEFINE_GUID(IID_IKvTracks, 0x434ba9a6, 0xc62c, 0x49cc, 0xaf, 0x5d, 0xaa, 0x6b, 0xdc, 0x98, 0xe0,
            0x75);
// {EAEC2350-D5E8-4D06-9594-3D1F0A27F7CA}
DEFINE_GUID(IID_IKvTracksSelection, 0xeaec2350, 0xd5e8, 0x4d06, 0x95, 0x94, 0x3d, 0x1f, 0x0a, 0x27,
            0xf7, 0xca);
// {ECE3E4EB-C121-411E-BABC-196A1E68B1E2}
DEFINE_GUID(IID_IKvPeerMarker, 0xece3e4eb, 0xc121, 0x411e, 0xba, 0xbc, 0x19, 0x6a, 0x1e, 0x68, 0xb1,
            0xe2);
// {00D286B2-5F4B-44F9-B54B-F450EAC6CB59}: the filter reaches a reader only
// through IKvTracks::CreateReader, never by QueryInterface; this id lets an
// engine's reader answer QueryInterface consistently.
DEFINE_GUID(IID_IKvAudioReader, 0x00d286b2, 0x5f4b, 0x44f9, 0xb5, 0x4b, 0xf4, 0x50, 0xea, 0xc6,
            0xcb, 0x59);

#ifdef __cplusplus

// The one exception that may cross between the engine and the filter: it
// carries a single HRESULT. The filter throws it by value and catches it by
// reference inside its engine-facing operations; it never leaves a COM
// method of the filter.
class CKorvException {
public:
    explicit CKorvException(HRESULT hr) : m_hr(hr) {}
    HRESULT Code() const { return m_hr; }

    HRESULT m_hr;
};

struct IKvAudioReader;

// Reader modes handed to IKvTracks::CreateReader.
enum KvReaderMode {
    KV_READER_MODE_PCM = 2, // uncompressed data, or DSS blocks in pass-through
    KV_READER_MODE_WMA = 4  // coded WMA pass-through
};

// Track state kinds for IKvTracks::GetTrackState.
enum KvTrackStateKind {
    KV_TRACK_STATE_AUDIBLE = 1, // the track is heard (not muted)
    KV_TRACK_STATE_ACTIVE = 2   // the track counts for the play range in strict mode
};

// The host's tracks object: the combined output of the engine.
struct IKvTracks : public IUnknown {
    // Nonzero: the source is one coded file delivered in its coded form
    // ("dss", "ds2" or "wma"); the readers then hand out coded data.
    virtual BOOL STDMETHODCALLTYPE IsPassThroughSource() = 0;
    // Writes the coded source file's extension, NUL-terminated, into
    // pszBuffer of cchBuffer bytes (the filter passes 6). Only called for a
    // pass-through source. The filter terminates the buffer itself whatever
    // is written.
    virtual HRESULT STDMETHODCALLTYPE GetSourceExtension(char* pszBuffer, int cchBuffer) = 0;
    // Frames per second of the combined output.
    virtual HRESULT STDMETHODCALLTYPE GetSampleRate(int* pnSamplesPerSec) = 0;
    // Bits per sample of the combined output; 32 means IEEE float.
    virtual HRESULT STDMETHODCALLTYPE GetBitsPerSample(int* pnBitsPerSample) = 0;
    // Channels of this track (the filter treats the tracks object as one
    // track whose channels are the engine's output channels).
    virtual HRESULT STDMETHODCALLTYPE GetChannelCount(int* pnChannels) = 0;
    // Length of the track in frames.
    virtual HRESULT STDMETHODCALLTYPE GetLength(LONGLONG* pllFrames) = 0;
    // Position of the track's first frame on the timeline, in frames.
    virtual HRESULT STDMETHODCALLTYPE GetStartPosition(LONGLONG* pllFrame) = 0;
    // nKind is a KvTrackStateKind. A failure or FALSE leaves the track out.
    virtual HRESULT STDMETHODCALLTYPE GetTrackState(int nKind, BOOL* pbState) = 0;
    // Any value identifying the track; the filter only keeps it.
    virtual HRESULT STDMETHODCALLTYPE GetTrackId(DWORD* pdwTrackId) = 0;
    // Creates a new reader, owned by the caller (one reference), in the
    // given KvReaderMode.
    virtual HRESULT STDMETHODCALLTYPE CreateReader(IKvAudioReader** ppReader, int nMode) = 0;
};

// Optional, by QueryInterface on IKvTracks: the host's selection.
struct IKvTracksSelection : public IUnknown {
    // The selected range in frames; equal ends mean no selection.
    virtual HRESULT STDMETHODCALLTYPE GetSelection(LONGLONG* pllStart, LONGLONG* pllEnd) = 0;
};

// Pulls one run of data. Methods in the order the filter uses them.
struct IKvAudioReader : public IUnknown {
    // With pmt: fills *pmt with the coded media type of a pass-through
    // source; its format block (pbFormat, cbFormat) and pUnk belong to the
    // caller afterwards, the block allocated with CoTaskMemAlloc. With a
    // null pmt: takes pProfile as the codec profile (WMA only).
    virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE* pmt, void* pProfile) = 0;
    // The frames to read: [*pllStart, *pllEnd); an end of -1 reads to the
    // end of the data.
    virtual HRESULT STDMETHODCALLTYPE SetRange(LONGLONG* pllStart, LONGLONG* pllEnd) = 0;
    // The host's reader parameter (IKvTracksReader::SetReaderParameter).
    virtual HRESULT STDMETHODCALLTYPE SetReaderOption(int nOption) = 0;
    // Reading may begin.
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    // WMA only: TRUE unless the downstream filter answers IKvPeerMarker.
    virtual HRESULT STDMETHODCALLTYPE SetPlainDownstream(BOOL bPlain) = 0;
    // Writes at most cbRequest bytes to pBuffer and their count to
    // *pcbRead. *pAmount (0.0 on entry) receives the number of bytes of the
    // track format that the data stands for: for uncompressed data the bytes
    // read; for coded data the decoded size, which may be fractional. Reading
    // less than a frame means the end of the data.
    virtual HRESULT STDMETHODCALLTYPE Read(BYTE* pBuffer, DWORD cbRequest, DWORD* pcbRead,
                                           double* pAmount) = 0;
    // FALSE: the data just read does not follow on from the previous read.
    virtual BOOL STDMETHODCALLTYPE IsContinuous() = 0;
    // Answers IKvCodecProfile::GetCodecProfile; both values pass unchanged.
    virtual HRESULT STDMETHODCALLTYPE GetProfile(void* pOut, void* pArg) = 0;
    // Reading ends; the filter then releases the reader.
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
};

// Answered (by QueryInterface) by a downstream filter that takes the
// engine's own WMA packaging; it has no methods of its own.
struct IKvPeerMarker : public IUnknown {};

#endif // __cplusplus
