/*
 * Holds a session of placed PCM tracks or one coded stream, and answers the filter's COM calls
 * from it. Adding a file parses it first and then changes the session under m_lock. A change to
 * the tracks or the layout drops the cached mixer, and the next MixSnapshot builds a new one.
 * Format, length and reader calls ask CodedSource first and MixSnapshot second, and report
 * E_UNEXPECTED when neither has anything. m_lock is not recursive, so a method that takes it must
 * not be called while it is held.
 */
#include "ref_engine.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "dss_file.h"
#include "engine_error.h"
#include "readers.h"
#include "wav_file.h"
#include "wma_file.h"

using KvRef::EngineError;
using KvRef::FileError;

namespace {

// Gives the text after the last dot of the file name in lower case: "Take.WAV" gives "wav", while
// "a.b/take" gives an empty string because its dot belongs to a folder.
std::string LowerExtension(const std::string& path) {
    size_t dot = path.find_last_of('.');
    size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char can hold in non-ASCII names,
    // hence the unsigned char.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

} // namespace

CKvRefEngine* CKvRefEngine::Create() {
    return new CKvRefEngine();
}

void CKvRefEngine::AddTrackFile(const std::string& path, int64_t llStartFrame) {
    AddTrackImage(path, KvRef::ReadFileBytes(path), llStartFrame);
}

void CKvRefEngine::AddTrackImage(const std::string& name, std::vector<uint8_t> bytes,
                                 int64_t llStartFrame) {
    // Parse outside the lock: files may be large, and a refused file leaves
    // the session as it was.
    std::string ext = LowerExtension(name);
    // The branches below set one of these two, and the locked part tells the kind of file by it.
    std::shared_ptr<const KvRef::CodedStream> coded;
    std::shared_ptr<KvRef::TrackData> track;
    if (ext == "wav") {
        KvRef::WavImage image = KvRef::ParseWav(bytes.data(), bytes.size(), name);
        track = std::make_shared<KvRef::TrackData>();
        track->name = name;
        track->format = image.format;
        track->data = std::move(image.data);
    } else if (ext == "dss" || ext == "ds2") {
        coded =
            std::make_shared<KvRef::CodedStream>(KvRef::ParseDssFile(std::move(bytes), name, ext));
    } else if (ext == "wma") {
        coded = std::make_shared<KvRef::CodedStream>(KvRef::ParseWmaFile(std::move(bytes), name));
    } else {
        throw FileError(name,
                        "unsupported file type '" + ext + "' (expected wav, dss, ds2 or wma)");
    }

    std::lock_guard<std::mutex> lock(m_lock);
    // A session with a coded stream takes nothing more, and a coded file needs an empty one, so
    // m_pCoded and m_tracks are not both filled.
    if (m_pCoded || (coded && !m_tracks.empty())) {
        throw FileError(name, "a coded file plays alone: the session cannot hold it with " +
                                  std::string("other tracks"));
    }
    if (coded) {
        // There is no m_pMix to drop here, since none is built without PCM tracks.
        m_pCoded = std::move(coded);
        return;
    }
    if (!m_tracks.empty()) {
        uint32_t rate = m_tracks.front().track->format.samplesPerSec;
        if (track->format.samplesPerSec != rate) {
            throw FileError(name, "sample rate " + std::to_string(track->format.samplesPerSec) +
                                      " Hz differs from the session's " + std::to_string(rate) +
                                      " Hz");
        }
    }
    // Summed even while the layout mixes, because SetLayout can switch to stacking later, where
    // channels add up. The limit keeps the total within the 16 bits that Mixer::FormatOf narrows
    // it to.
    uint32_t channels = track->format.channels;
    for (const KvRef::TrackPlacement& t : m_tracks) {
        channels += t.track->format.channels;
    }
    if (channels > 0xFFFF) {
        throw FileError(name,
                        "too many channels: the session would have " + std::to_string(channels));
    }
    KvRef::TrackPlacement placement;
    placement.track = std::move(track);
    placement.startFrame = llStartFrame;
    m_tracks.push_back(std::move(placement));
    // Whoever holds the old mixer keeps it alive through the shared_ptr; the next MixSnapshot
    // includes the new track.
    m_pMix.reset();
}

// index counts from 0, the message from 1. With a coded stream m_tracks is empty, so no index
// passes although TrackCount gives 1.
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

void CKvRefEngine::SetTrackStart(size_t index, int64_t llStartFrame) {
    std::lock_guard<std::mutex> lock(m_lock);
    CheckIndex(index);
    m_tracks[index].startFrame = llStartFrame;
    m_pMix.reset();
}

void CKvRefEngine::SetLayout(KvRef::ChannelLayout layout) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_layout = layout;
    m_pMix.reset();
}

// Stores both ends as given under one lock, so GetSelection cannot see a new start with an old
// end. m_pMix stays, as the mix does not depend on the selection.
void CKvRefEngine::SetSelection(int64_t llStart, int64_t llEnd) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_llSelStart = llStart;
    m_llSelEnd = llEnd;
}

size_t CKvRefEngine::TrackCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pCoded ? 1 : m_tracks.size();
}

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

// Builds the mixer on the first call after a change, from a copy of the placements, so later edits
// do not reach a mixer already handed out. Null stands for an empty session and for a coded one.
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
    // IUnknown is answered through the IKvTracks base each time: both bases carry an IUnknown, and
    // COM clients compare that pointer to tell whether two interfaces belong to one object.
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
    // The count is kept in a local, because m_cRef is gone after the delete.
    ULONG c = m_cRef.Drop();
    if (c == 0) {
        delete this;
    }
    return c;
}

// IKvTracks

HRESULT CKvRefEngine::OutputFormat(KvRef::PcmFormat* pFormat) {
    // A coded stream answers with its decoded form. On failure *pFormat is left as it was, so
    // callers must look at the result first.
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
    if (cchBuffer <= 0) {
        return E_INVALIDARG;
    }
    auto coded = CodedSource();
    std::string ext = coded ? coded->extension : std::string("wav");
    // cchBuffer includes the terminator: a buffer of 4 holds "wav" whole, one of 3 gets "wa" and
    // S_FALSE. The test above keeps cchBuffer - 1 from going negative and becoming a huge size_t.
    size_t n = std::min(ext.size(), static_cast<size_t>(cchBuffer - 1));
    std::memcpy(pszBuffer, ext.data(), n);
    pszBuffer[n] = '\0';
    return n == ext.size() ? S_OK : S_FALSE;
}

// Shared body of the three getters below. pick is a plain function pointer, so the lambdas passed
// in must not capture anything.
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
        bool coded = PassThrough();
        // An empty session is no error here: mix is null and both kinds come back FALSE with S_OK.
        // A coded stream has no mute, so it counts as audible.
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
            // A stream that is not WMA takes the PCM mode only.
            if (nMode != KV_READER_MODE_PCM && !(wma && nMode == KV_READER_MODE_WMA)) {
                return E_INVALIDARG;
            }
            return CreateCodedReader(coded, ppReader);
        }
        if (nMode != KV_READER_MODE_PCM) {
            return E_INVALIDARG;
        }
        // Tests that there is something to play. The reader gets the engine itself, so it can take
        // newer snapshots later, and the mixer built here stays cached until the next change.
        if (!MixSnapshot()) {
            return E_UNEXPECTED;
        }
        return CreatePcmReader(this, ppReader);
    });
}

// IKvTracksSelection

HRESULT STDMETHODCALLTYPE CKvRefEngine::GetSelection(LONGLONG* pllStart, LONGLONG* pllEnd) {
    // Both pointers are tested before either is written, so a refused call writes nothing.
    if (pllStart == nullptr || pllEnd == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    *pllStart = m_llSelStart;
    *pllEnd = m_llSelEnd;
    return S_OK;
}
