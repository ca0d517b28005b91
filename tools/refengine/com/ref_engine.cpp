/*
 * Holds one playback session and presents it to the filter as a COM source. The Add methods wrap a
 * file or a memory image in a byte source, and AddSource parses it into either WAV tracks to be
 * mixed or a single coded stream to be passed through. The format, length and state queries and
 * CreateReader look for the coded stream first and otherwise use the mixer from MixSnapshot, which
 * is built on demand and dropped when a track or the layout changes. m_lock guards the session and
 * is not recursive, so methods that take it must not call one another while holding it. The
 * editing methods report refusals by throwing, while the COM methods return an HRESULT.
 */
#include "refengine/com/ref_engine.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "refengine/core/byte_source.h"
#include "refengine/core/dss_file.h"
#include "refengine/core/engine_error.h"
#include "refengine/com/readers.h"
#include "refengine/core/wav_file.h"
#include "refengine/core/wma_file.h"

using KvRef::EngineError;
using KvRef::FileError;

namespace {

// Coded files are read whole; DSS at 8 kHz fills this in about 170 hours.
constexpr uint64_t kMaxCodedFileBytes = uint64_t{1} << 30;

// The filter's buffers hold an eighth of a second unless the host sets a
// duration: below 8 Hz that is less than one frame, and nothing would play.
constexpr uint32_t kLowestRate = 8;

// Returns the text after the last dot in lower case, so "a/B.WAV" gives "wav". The result is empty
// without a dot, with nothing after it, or when the last dot belongs to a directory: in "a.b/c"
// the dot at 1 lies before the slash at 3.
std::string LowerExtension(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    std::string ext = path.substr(dot + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

} // namespace

// The count starts at 1 for the caller, who gives the engine up with Release and not with delete.
CKvRefEngine* CKvRefEngine::Create() {
    return new CKvRefEngine();
}

void CKvRefEngine::AddTrackFile(const std::string& path, int64_t llStartFrame) {
    AddSource(KvRef::FileSource::Open(path), llStartFrame);
}

// Without this overload a string literal would be ambiguous, since it converts equally well to
// std::string and to std::filesystem::path.
void CKvRefEngine::AddTrackFile(const char* path, int64_t llStartFrame) {
    AddTrackFile(std::string(path), llStartFrame);
}

void CKvRefEngine::AddTrackFile(const std::filesystem::path& path, int64_t llStartFrame) {
    AddSource(KvRef::FileSource::Open(path), llStartFrame);
}

// No file is opened, but the name still matters: its extension selects the parser, and it appears
// in the error messages.
void CKvRefEngine::AddTrackImage(const std::string& name, std::vector<uint8_t> bytes,
                                 int64_t llStartFrame) {
    AddSource(std::make_shared<KvRef::MemorySource>(name, std::move(bytes)), llStartFrame);
}

// AddSource copies the sink when it begins, so a new sink affects only additions that start
// afterwards.
void CKvRefEngine::SetWarningSink(KvRef::WarningSink sink) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_warn = std::move(sink);
}

// Works on the tracks and layout passed in, not on the members, so callers can test a candidate
// session and commit it only if nothing is thrown. The frame size is taken in 64 bits so that one
// too large for the 16-bit block alignment is seen whole.
void CKvRefEngine::CheckOutputFormat(const std::vector<KvRef::TrackPlacement>& tracks,
                                     KvRef::ChannelLayout layout, const std::string& what) {
    uint64_t frameBytes = KvRef::Mixer::FrameBytesOf(tracks, layout);
    KvRef::PcmFormat f = KvRef::Mixer::FormatOf(tracks, layout);
    if (frameBytes > 0xFFFF) {
        uint64_t channels = frameBytes / f.BytesPerSample();
        throw EngineError(what + ": the session's frame would be " + std::to_string(frameBytes) +
                          " bytes (" + std::to_string(channels) + " channels of " +
                          std::to_string(f.BytesPerSample()) +
                          " bytes), more than the 65535 a pin can carry");
    }
    // nAvgBytesPerSec is 32 bits: a wrapped byte rate would size the
    // filter's buffers and time stamps wrongly.
    const uint64_t bytesPerSec = frameBytes * f.samplesPerSec;
    // The frame limit alone does not ensure this: a 65535-byte frame at 48000 Hz makes 3145680000
    // bytes a second and fits, while at 96000 Hz it makes 6291360000 and is refused.
    if (bytesPerSec > 0xFFFFFFFFu) {
        throw EngineError(what + ": the session's byte rate would be " +
                          std::to_string(bytesPerSec) + " bytes a second (" +
                          std::to_string(f.samplesPerSec) + " Hz, " + std::to_string(frameBytes) +
                          "-byte frames), more than the 4294967295 a format record can say");
    }
}

// On success exactly one of coded and track has been filled by the parser and moved into the
// session. Every refusal is thrown before a member changes.
void CKvRefEngine::AddSource(std::shared_ptr<const KvRef::ByteSource> source,
                             int64_t llStartFrame) {
    // Parse outside the lock (headers only for WAV; coded files are read
    // whole, they are small): a refused file leaves the session as it was.
    const std::string& name = source->Name();
    std::string ext = LowerExtension(name);
    KvRef::WarningSink warn;
    {
        // The sink is copied so that parsing can use it without m_lock; a sink that asks the
        // engine something would otherwise deadlock.
        std::lock_guard<std::mutex> lock(m_lock);
        warn = m_warn;
    }
    std::shared_ptr<const KvRef::CodedStream> coded;
    std::shared_ptr<const KvRef::TrackData> track;
    if (ext == "wav") {
        track = KvRef::WavTrack(source, warn);
        const uint32_t rate = track->format.samplesPerSec;
        if (rate < kLowestRate) {
            throw FileError(name, "sample rate " + std::to_string(rate) + " Hz is below " +
                                      std::to_string(kLowestRate) +
                                      " Hz, the lowest the filter plays (its buffers hold an "
                                      "eighth of a second, less than one frame below that)");
        }
    } else if (ext == "dss" || ext == "ds2" || ext == "wma") {
        // Checked before the read, so an oversized file is refused without allocating memory for
        // it. The limit itself, 1073741824 bytes, is allowed, and it keeps the cast to size_t
        // below lossless even where size_t has 32 bits.
        if (source->Size() > kMaxCodedFileBytes) {
            throw FileError(name, "too large: " + std::to_string(source->Size()) +
                                      " bytes, more than the " +
                                      std::to_string(kMaxCodedFileBytes) +
                                      " a coded file of this engine may have");
        }
        std::vector<uint8_t> bytes = source->Read(0, static_cast<size_t>(source->Size()));
        coded = std::make_shared<KvRef::CodedStream>(
            ext == "wma" ? KvRef::ParseWmaFile(std::move(bytes), name)
                         : KvRef::ParseDssFile(std::move(bytes), name, ext));
    } else {
        // A name without an extension ends here too, with '' in the message.
        throw FileError(name,
                        "unsupported file type '" + ext + "' (expected wav, dss, ds2 or wma)");
    }

    // The session may have changed while the file was parsed, so the rules that depend on it are
    // tested only now, under the same lock that covers the commit.
    std::lock_guard<std::mutex> lock(m_lock);
    // Once a coded stream is held, any addition is refused; once tracks are held, only a coded one
    // is. So m_pCoded and a non-empty m_tracks never exist together, which the queries rely on
    // when they test m_pCoded first.
    if (m_pCoded || (coded && !m_tracks.empty())) {
        throw FileError(name, "a coded file plays alone: the session cannot hold it with " +
                                  std::string("other tracks"));
    }
    if (coded) {
        m_pCoded = std::move(coded);
        return;
    }
    // Comparing with the first track is enough, because each later one had to pass this same test
    // to get in.
    if (!m_tracks.empty()) {
        uint32_t rate = m_tracks.front().track->format.samplesPerSec;
        if (track->format.samplesPerSec != rate) {
            throw FileError(name, "sample rate " + std::to_string(track->format.samplesPerSec) +
                                      " Hz differs from the session's " + std::to_string(rate) +
                                      " Hz");
        }
    }
    KvRef::CheckPlacement(name, llStartFrame, track->Frames());
    KvRef::TrackPlacement placement;
    placement.track = std::move(track);
    placement.startFrame = llStartFrame;
    // The new track goes into a copy, so a throw from CheckOutputFormat leaves m_tracks and the
    // cached mixer as they were.
    std::vector<KvRef::TrackPlacement> tracks = m_tracks;
    tracks.push_back(placement);
    CheckOutputFormat(tracks, m_layout, name);
    m_tracks = std::move(tracks);
    // Only the engine's pointer is dropped. A reader that holds the old mixer goes on with it and
    // picks up the new one at its next Start.
    m_pMix.reset();
}

// The caller must hold m_lock. Indexes count from 0 but messages from 1, so index 2 is reported as
// "track 3". A coded session has an empty m_tracks, so there any index throws.
void CKvRefEngine::CheckIndex(size_t index) const {
    if (index >= m_tracks.size()) {
        throw EngineError("track " + std::to_string(index + 1) +
                          ": no such track (the session has " + std::to_string(m_tracks.size()) +
                          ")");
    }
}

void CKvRefEngine::SetTrackMuted(size_t index, bool bMuted) {
    std::lock_guard<std::mutex> lock(m_lock);
    CheckIndex(index);
    m_tracks[index].muted = bMuted;
    m_pMix.reset();
}

// The placement is checked before it is stored, so a refused start leaves the track where it was.
void CKvRefEngine::SetTrackStart(size_t index, int64_t llStartFrame) {
    std::lock_guard<std::mutex> lock(m_lock);
    CheckIndex(index);
    KvRef::CheckPlacement("track " + std::to_string(index + 1) + " (" +
                              m_tracks[index].track->name + ")",
                          llStartFrame, m_tracks[index].track->Frames());
    m_tracks[index].startFrame = llStartFrame;
    m_pMix.reset();
}

// The present tracks are tested with the new layout first; if their combined frame or byte rate is
// too large, the old layout stays in force.
void CKvRefEngine::SetLayout(KvRef::ChannelLayout layout) {
    std::lock_guard<std::mutex> lock(m_lock);
    CheckOutputFormat(m_tracks, layout,
                      layout == KvRef::ChannelLayout::Stack ? "stacking the tracks' channels"
                                                            : "mixing into the widest track");
    m_layout = layout;
    m_pMix.reset();
}

// The cached mixer stays, since it is built from the tracks and the layout alone. The values are
// stored as given and handed out by GetSelection.
void CKvRefEngine::SetSelection(int64_t llStart, int64_t llEnd) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_llSelStart = llStart;
    m_llSelEnd = llEnd;
}

// Throws if a buffer of this duration could not hold one frame, or one whole unit of a coded
// source, or would reach 2 GiB. The inputs are copied under the lock and the arithmetic is done
// outside it.
void CKvRefEngine::CheckBufferDuration(int64_t llMilliseconds) const {
    KvRef::PcmFormat f;
    uint32_t unitBytes = 0;
    std::string unitName;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_pCoded) {
            f = m_pCoded->decoded;
            unitBytes = m_pCoded->unitBytes;
            unitName = m_pCoded->name;
        } else if (!m_tracks.empty()) {
            f = KvRef::Mixer::FormatOf(m_tracks, m_layout);
        } else {
            return; // nothing to play: nothing to size yet
        }
    }
    const uint32_t need = unitBytes != 0 ? unitBytes : f.BlockAlignBytes();
    // Computed in floating point because a duration need not give whole bytes: 1 ms at 22050 bytes
    // a second is 22.05. For a coded source the rate is that of the decoded format, while need is
    // the size of a coded unit.
    const double bytes = static_cast<double>(llMilliseconds) / 1000.0 * f.BytesPerSec();
    // Rounds up to whole milliseconds. With need 100 at 16000 bytes a second the exact time is
    // 6.25 ms, and (100000 + 15999) / 16000 gives 7; 6 ms would hold only 96 bytes.
    const int64_t leastMs = (int64_t{need} * 1000 + f.BytesPerSec() - 1) / f.BytesPerSec();
    const std::string holds = "a buffer of " + std::to_string(llMilliseconds) + " ms holds " +
                              std::to_string(bytes > 0 ? static_cast<int64_t>(bytes) : 0) +
                              " bytes";
    if (bytes >= 2147483648.0) {
        throw EngineError(holds + ", 2 GiB or more: more than the filter can allocate");
    }
    // Zero and negative durations fail here as well; the message then says 0 bytes.
    if (bytes < need) {
        throw EngineError(
            holds + ", less than " +
            (unitBytes != 0
                 ? "one coded unit of " + unitName + " (" + std::to_string(unitBytes) + " bytes)"
                 : "one frame of the session (" + std::to_string(need) + " bytes)") +
            ": nothing would play; at least " + std::to_string(leastMs) + " ms are needed");
    }
}

// Fetches and clears the message in one step under the lock, so an error is reported once. Empty
// means none was noted since the last call.
std::string CKvRefEngine::TakeReadError() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::exchange(m_readError, std::string());
}

// A later error replaces one not yet taken. The PCM reader calls this from Read while holding its
// own lock, so the engine must not call into a reader with m_lock held.
void CKvRefEngine::NoteReadError(const std::string& message) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_readError = message;
}

size_t CKvRefEngine::TrackCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pCoded ? 1 : m_tracks.size();
}

// The first track speaks for all, since AddSource admits only equal rates. An empty session gives
// 0.
uint32_t CKvRefEngine::SampleRate() const {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_pCoded) {
        return m_pCoded->decoded.samplesPerSec;
    }
    return m_tracks.empty() ? 0 : m_tracks.front().track->format.samplesPerSec;
}

bool CKvRefEngine::PassThrough() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pCoded != nullptr;
}

// Returns the mixer for the current tracks and layout, building it on the first call after a
// change, or null when there are no tracks, as in a coded session. Callers share ownership of a
// const object, so they can use it without m_lock while the session is edited.
std::shared_ptr<const KvRef::Mixer> CKvRefEngine::MixSnapshot() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_tracks.empty()) {
        return nullptr;
    }
    if (!m_pMix) {
        m_pMix = std::make_shared<const KvRef::Mixer>(m_tracks, m_layout);
    }
    return m_pMix;
}

std::shared_ptr<const KvRef::CodedStream> CKvRefEngine::CodedSource() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pCoded;
}

// IUnknown

HRESULT STDMETHODCALLTYPE CKvRefEngine::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    // IUnknown is answered with the IKvTracks pointer because COM requires the same address for it
    // on every query; a bare cast from this would be ambiguous between the two interface bases.
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IKvTracks)) {
        *ppv = static_cast<IKvTracks*>(this);
    } else if (IsEqualGUID(riid, IID_IKvTracksSelection)) {
        *ppv = static_cast<IKvTracksSelection*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CKvRefEngine::AddRef() {
    return m_cRef.Add();
}

ULONG STDMETHODCALLTYPE CKvRefEngine::Release() {
    ULONG c = m_cRef.Drop();
    if (c == 0) {
        delete this;
    }
    // The local copy is returned because m_cRef may already be gone with the object.
    return c;
}

// IKvTracks

HRESULT CKvRefEngine::OutputFormat(KvRef::PcmFormat* pFormat) {
    // Looked up first because a coded session has no mixer, and MixSnapshot would make it look
    // empty.
    if (auto coded = CodedSource()) {
        *pFormat = coded->decoded;
        return S_OK;
    }
    auto mix = MixSnapshot();
    if (!mix) {
        return E_UNEXPECTED;
    }
    *pFormat = mix->OutputFormat();
    return S_OK;
}

BOOL STDMETHODCALLTYPE CKvRefEngine::IsPassThroughSource() {
    return PassThrough() ? TRUE : FALSE;
}

HRESULT STDMETHODCALLTYPE CKvRefEngine::GetSourceExtension(char* pszBuffer, int cchBuffer) {
    if (pszBuffer == nullptr) {
        return E_POINTER;
    }
    // Zero must be refused here: cchBuffer - 1 would turn into a huge size_t below, and there
    // would be no room for the terminator.
    if (cchBuffer <= 0) {
        return E_INVALIDARG;
    }
    auto coded = CodedSource();
    std::string ext = coded ? coded->extension : std::string("wav");
    // Leaves one place for the terminator. For "wav" a buffer of 4 gets it all; one of 3 gets "wa"
    // and S_FALSE.
    size_t n = std::min(ext.size(), static_cast<size_t>(cchBuffer - 1));
    std::memcpy(pszBuffer, ext.data(), n);
    pszBuffer[n] = '\0';
    return n == ext.size() ? S_OK : S_FALSE;
}

// Common body of the three getters below. pick is a plain function pointer, so the lambdas passed
// to it cannot capture anything. A session with nothing to play yields 0 and E_UNEXPECTED.
HRESULT CKvRefEngine::GetFormatField(int* pValue, int (*pick)(const KvRef::PcmFormat&)) {
    return KvRef::ComCall([&]() -> HRESULT {
        if (pValue == nullptr) {
            return E_POINTER;
        }
        KvRef::PcmFormat f;
        HRESULT hr = OutputFormat(&f);
        *pValue = SUCCEEDED(hr) ? pick(f) : 0;
        return hr;
    });
}

HRESULT STDMETHODCALLTYPE CKvRefEngine::GetSampleRate(int* pnSamplesPerSec) {
    return GetFormatField(pnSamplesPerSec, [](const KvRef::PcmFormat& f) {
        return static_cast<int>(f.samplesPerSec);
    });
}

HRESULT STDMETHODCALLTYPE CKvRefEngine::GetBitsPerSample(int* pnBitsPerSample) {
    return GetFormatField(pnBitsPerSample, [](const KvRef::PcmFormat& f) {
        return static_cast<int>(f.bitsPerSample);
    });
}

HRESULT STDMETHODCALLTYPE CKvRefEngine::GetChannelCount(int* pnChannels) {
    return GetFormatField(pnChannels,
                          [](const KvRef::PcmFormat& f) { return static_cast<int>(f.channels); });
}

HRESULT STDMETHODCALLTYPE CKvRefEngine::GetLength(LONGLONG* pllFrames) {
    return KvRef::ComCall([&]() -> HRESULT {
        if (pllFrames == nullptr) {
            return E_POINTER;
        }
        *pllFrames = 0;
        if (auto coded = CodedSource()) {
            *pllFrames = coded->LengthFrames();
            return S_OK;
        }
        auto mix = MixSnapshot();
        if (!mix) {
            return E_UNEXPECTED;
        }
        *pllFrames = mix->LengthFrames();
        return S_OK;
    });
}

HRESULT STDMETHODCALLTYPE CKvRefEngine::GetStartPosition(LONGLONG* pllFrame) {
    if (pllFrame == nullptr) {
        return E_POINTER;
    }
    *pllFrame = 0;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKvRefEngine::GetTrackState(int nKind, BOOL* pbState) {
    return KvRef::ComCall([&]() -> HRESULT {
        if (pbState == nullptr) {
            return E_POINTER;
        }
        *pbState = FALSE;
        // A coded source counts as both audible and active, so no mixer is requested for it. An
        // empty session answers FALSE with S_OK, not an error.
        bool coded = PassThrough();
        auto mix = coded ? nullptr : MixSnapshot();
        switch (nKind) {
        case KV_TRACK_STATE_AUDIBLE:
            *pbState = coded || (mix && mix->AnyAudible()) ? TRUE : FALSE;
            return S_OK;
        case KV_TRACK_STATE_ACTIVE:
            *pbState = coded || mix ? TRUE : FALSE;
            return S_OK;
        default:
            return E_INVALIDARG;
        }
    });
}

HRESULT STDMETHODCALLTYPE CKvRefEngine::GetTrackId(DWORD* pdwTrackId) {
    if (pdwTrackId == nullptr) {
        return E_POINTER;
    }
    *pdwTrackId = 1; // the combined output, the one track the filter sees
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CKvRefEngine::CreateReader(IKvAudioReader** ppReader, int nMode) {
    return KvRef::ComCall([&]() -> HRESULT {
        if (ppReader == nullptr) {
            return E_POINTER;
        }
        *ppReader = nullptr;
        auto coded = CodedSource();
        if (coded) {
            // Mode 4 is the WMA pass-through mode; a WMA source also answers
            // mode 2, which the filter uses before it has seen the extension.
            bool wma = coded->kind == KvRef::CodedKind::Wma;
            // A DSS source is therefore refused in the WMA mode, and both kinds are refused in any
            // other mode.
            if (nMode != KV_READER_MODE_PCM && !(wma && nMode == KV_READER_MODE_WMA)) {
                return E_INVALIDARG;
            }
            return CreateCodedReader(coded, ppReader);
        }
        if (nMode != KV_READER_MODE_PCM) {
            return E_INVALIDARG;
        }
        // Refuses an empty session before a reader exists. The mixer built here stays cached, so
        // the reader's constructor, which takes its own snapshot, normally finds it ready.
        if (!MixSnapshot()) {
            return E_UNEXPECTED;
        }
        return CreatePcmReader(this, ppReader);
    });
}

// IKvTracksSelection

HRESULT STDMETHODCALLTYPE CKvRefEngine::GetSelection(LONGLONG* pllStart, LONGLONG* pllEnd) {
    if (pllStart == nullptr || pllEnd == nullptr) {
        return E_POINTER;
    }
    // Both ends are read under one lock, so they come from the same SetSelection call.
    std::lock_guard<std::mutex> lock(m_lock);
    *pllStart = m_llSelStart;
    *pllEnd = m_llSelEnd;
    return S_OK;
}
