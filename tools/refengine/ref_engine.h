// CKvRefEngine: the reference track engine, a host's tracks object for the
// Korvane Tracks Reader filter built on real files.
//
// A session is either
//   - one or more PCM tracks (WAV files), each placed at a start frame on a
//     timeline and muted or audible, combined into one output by a Mixer
//     (mixed into the widest track's channels, or stacked); or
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

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coded_stream.h"
#include "com_object.h"
#include "mixer.h"

class CKvRefEngine final : public IKvTracks, public IKvTracksSelection {
public:
    // A new, empty engine with one reference for the caller.
    static CKvRefEngine* Create();

    // Host API. Each refuses a bad request with KvRef::EngineError whose
    // message names the file (or track) and the reason; the session is then
    // unchanged.

    // Adds the file at path, its kind told by its extension (wav, dss, ds2,
    // wma; any case). A coded file must be the session's only track.
    void AddTrackFile(const std::string& path, int64_t llStartFrame);
    // The same for a file image in memory; name stands for the path.
    void AddTrackImage(const std::string& name, std::vector<uint8_t> bytes, int64_t llStartFrame);
    void SetTrackMuted(size_t index, bool bMuted);
    void SetTrackStart(size_t index, int64_t llStartFrame);
    void SetLayout(KvRef::ChannelLayout layout);
    void SetSelection(int64_t llStart, int64_t llEnd);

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

    KvRef::CRefCount m_cRef;

    mutable std::mutex m_lock;
    std::vector<KvRef::TrackPlacement> m_tracks;
    KvRef::ChannelLayout m_layout = KvRef::ChannelLayout::MixToWidest;
    std::shared_ptr<const KvRef::Mixer> m_pMix; // rebuilt on demand after a change
    std::shared_ptr<const KvRef::CodedStream> m_pCoded;
    int64_t m_llSelStart = 0;
    int64_t m_llSelEnd = 0;
};
