// CKvRefEngine: the reference track engine, a host's tracks object for the
// Korvane Tracks Reader filter built on real files.
//
// A session is either
//   - one or more PCM tracks (WAV or RF64 files, whose audio is read from
//     disk as it plays: a track costs its headers and one buffer, whatever
//     its length), each placed at a start frame on a timeline and muted or
//     audible, combined into one output by a Mixer (mixed into the widest
//     track's channels, or stacked); or
//   - one coded file ("dss", "ds2", "wma") that is handed to the filter in
//     its coded form (pass-through).
// All tracks share one rate; the first track sets it.
//
// What the filter sees (IKvTracks): the combined output as a single track
// from timeline frame 0 to the end of the last track (GetStartPosition 0,
// GetLength that end). Track state kind 1 is TRUE while any track is
// audible, kind 2 while the session has any track. The selection
// (IKvTracksSelection) is whatever the host set, 0 to 0 (none) at first.
//
// Readers take a snapshot of the session when they are created and again at
// each Start, so changes made while one is reading (mutes, offsets, the
// layout) are heard from the next start of play.
//
// Lock: m_lock guards every member below it; it is never held while calling
// out of the engine. The host API may be used from any thread, the COM
// methods are called by the filter from its graph and streaming threads.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "refengine/core/coded_stream.h"
#include "refengine/com/com_object.h"
#include "refengine/core/engine_error.h"
#include "refengine/core/mixer.h"

class CKvRefEngine final : public IKvTracks, public IKvTracksSelection {
public:
    // A new, empty engine with one reference for the caller.
    static CKvRefEngine* Create();

    // Host API. Each refuses a bad request with KvRef::EngineError whose
    // message names the file (or track) and the reason; the session is then
    // unchanged.

    // Adds the file at path, its kind told by its extension (wav, dss, ds2,
    // wma; any case). A coded file must be the session's only track. A WAV
    // file is opened and its headers read; its audio is read as it plays,
    // so the file stays open while the session (or a reader) holds it.
    // Refused: a track below 8 Hz (the filter's buffers of an eighth of a
    // second would hold no frame), one that would make the session's frame
    // more than 65,535 bytes (what a pin's block align can say) or its byte
    // rate more than 2^32 - 1 (nAvgBytesPerSec), or put it outside the
    // longest timeline (KvRef::kMaxTimelineFrames).
    // The narrow forms open the name as the platform's narrow file API takes
    // it; the path form takes any Unicode name (messages give it as UTF-8).
    void AddTrackFile(const std::string& path, int64_t llStartFrame);
    void AddTrackFile(const char* path, int64_t llStartFrame);
    void AddTrackFile(const std::filesystem::path& path, int64_t llStartFrame);
    // The same for a file image in memory; name stands for the path.
    void AddTrackImage(const std::string& name, std::vector<uint8_t> bytes, int64_t llStartFrame);
    void SetTrackMuted(size_t index, bool bMuted);
    // Refused outside the longest timeline, as for AddTrackFile.
    void SetTrackStart(size_t index, int64_t llStartFrame);
    // Refused when it would make the session's frame more than 65,535 bytes
    // or its byte rate more than 2^32 - 1.
    void SetLayout(KvRef::ChannelLayout layout);
    void SetSelection(int64_t llStart, int64_t llEnd);

    // Where the files' warnings go (a data chunk longer than its file, a
    // partial frame dropped: one line each, naming the file), called on the
    // thread that adds the track. Without a sink they are dropped.
    void SetWarningSink(KvRef::WarningSink sink);

    // Refuses, with an EngineError that names no option (the host adds its
    // own), a buffer of llMilliseconds of the session's output that the
    // filter could not fill: less than one coded unit in pass-through (the
    // reader hands out whole units only, so nothing would play), less than
    // one frame, or 2 GiB or more (the filter's limit). The filter sizes a
    // buffer as milliseconds / 1000 * bytes per second of its output.
    void CheckBufferDuration(int64_t llMilliseconds) const;

    // The message of the last failed read of a track's file while playing
    // (the reader answered E_FAIL), and clears it; empty when none failed.
    std::string TakeReadError();
    // For readers: records a failed read's message.
    void NoteReadError(const std::string& message);

    size_t TrackCount() const;
    // 0 while the session is empty.
    uint32_t SampleRate() const;
    bool PassThrough() const;

    // For readers: the current session as an immutable picture; null
    // without PCM tracks.
    std::shared_ptr<const KvRef::Mixer> MixSnapshot();
    std::shared_ptr<const KvRef::CodedStream> CodedSource() const;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IKvTracks
    BOOL STDMETHODCALLTYPE IsPassThroughSource() override;
    HRESULT STDMETHODCALLTYPE GetSourceExtension(char* pszBuffer, int cchBuffer) override;
    HRESULT STDMETHODCALLTYPE GetSampleRate(int* pnSamplesPerSec) override;
    HRESULT STDMETHODCALLTYPE GetBitsPerSample(int* pnBitsPerSample) override;
    HRESULT STDMETHODCALLTYPE GetChannelCount(int* pnChannels) override;
    HRESULT STDMETHODCALLTYPE GetLength(LONGLONG* pllFrames) override;
    HRESULT STDMETHODCALLTYPE GetStartPosition(LONGLONG* pllFrame) override;
    HRESULT STDMETHODCALLTYPE GetTrackState(int nKind, BOOL* pbState) override;
    HRESULT STDMETHODCALLTYPE GetTrackId(DWORD* pdwTrackId) override;
    HRESULT STDMETHODCALLTYPE CreateReader(IKvAudioReader** ppReader, int nMode) override;

    // IKvTracksSelection
    HRESULT STDMETHODCALLTYPE GetSelection(LONGLONG* pllStart, LONGLONG* pllEnd) override;

private:
    CKvRefEngine() = default;
    ~CKvRefEngine() = default;

    // The session's output format as the filter reads it: bits, channels,
    // rate; E_UNEXPECTED while the session is empty.
    HRESULT OutputFormat(KvRef::PcmFormat* pFormat);
    // One field of the output format into *pValue (0 when the format fails).
    HRESULT GetFormatField(int* pValue, int (*pick)(const KvRef::PcmFormat&));
    void CheckIndex(size_t index) const; // caller holds m_lock
    // Adds the input source, whose name says its kind.
    void AddSource(std::shared_ptr<const KvRef::ByteSource> source, int64_t llStartFrame);
    // Throws unless tracks in layout make a format a pin can carry: a
    // frame of at most 65,535 bytes, a byte rate of at most 2^32 - 1; what
    // names the change.
    static void CheckOutputFormat(const std::vector<KvRef::TrackPlacement>& tracks,
                                  KvRef::ChannelLayout layout, const std::string& what);

    KvRef::CRefCount m_cRef;

    mutable std::mutex m_lock;
    std::vector<KvRef::TrackPlacement> m_tracks;
    KvRef::ChannelLayout m_layout = KvRef::ChannelLayout::MixToWidest;
    std::shared_ptr<const KvRef::Mixer> m_pMix; // rebuilt on demand after a change
    std::shared_ptr<const KvRef::CodedStream> m_pCoded;
    int64_t m_llSelStart = 0;
    int64_t m_llSelEnd = 0;
    KvRef::WarningSink m_warn;
    std::string m_readError;
};
