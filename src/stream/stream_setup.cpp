// Track setup and output format: rebuilding the track table from the engine
// on every media type request, and the allocator's buffer size.
#include "stream/kv_tracks_stream.h"

#include "engine/engine_call.h"
#include "filter/kv_tracks_reader.h"
#include "platform/com_ref.h"
#include "platform/relaxed.h"
#include "stream/extension.h"
#include "stream/setup_math.h"

#include <cstring>
#include <new>

namespace {

// For the trace: the output record chosen, and why.
void TraceOutputChoice(const void* pFilter, const SetupMath::OutputChoice& out, DWORD rate,
                       WORD bits, bool bWidest) {
    const char* pszKind = "PCM";
    const char* pszWhy = "";
    switch (out.kind) {
    case SetupMath::OutputKind::Pcm:
        pszWhy = "WAVEFORMATEX: integer samples, at most 2 channels";
        break;
    case SetupMath::OutputKind::IeeeFloat:
        pszKind = "IEEE float";
        pszWhy = "WAVEFORMATEX: 32-bit samples are float, at most 2 channels";
        break;
    case SetupMath::OutputKind::ExtensiblePcm:
        pszWhy = bits == 24 ? "WAVEFORMATEXTENSIBLE: 24-bit samples"
                            : "WAVEFORMATEXTENSIBLE: more than 2 channels";
        break;
    case SetupMath::OutputKind::ExtensibleIeeeFloat:
        pszKind = "IEEE float";
        pszWhy = "WAVEFORMATEXTENSIBLE: 32-bit float, more than 2 channels";
        break;
    }
    KV_TRACE("filter {} media type {} {} Hz, {}-bit, {} channels ({}; channels of {})", pFilter,
             pszKind, rate, bits, out.channels, pszWhy,
             bWidest ? "the widest counted track" : "all counted tracks");
}

// A format block and its size must come together; anything else is not a
// media type that can be copied.
bool IsWellFormed(const AM_MEDIA_TYPE& mt) {
    return (mt.cbFormat == 0) == (mt.pbFormat == nullptr);
}

void FreeReaderType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat != nullptr) {
        CoTaskMemFree(mt.pbFormat);
        mt.pbFormat = nullptr;
    }
    mt.cbFormat = 0;
    if (mt.pUnk != nullptr) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

} // namespace

// Rebuilds the picture of the source from the engine:
//  1. the filter's tracks object (no object: E_POINTER);
//  2. pass-through flag, bits and rate;
//  3. the table is emptied, then one entry is made for the tracks object
//     with its id, channels and data format;
//  4. ReadTrackFormat sets the duration, the counted channels and the mix
//     format;
//  5. the output format is chosen from the mix format.
// A failing engine call ends the rebuild with its code; what the later
// steps would have changed keeps its previous value.
HRESULT CKvTracksStream::SetupTracks() {
    CAutoLock lock(&m_csStream);
    // Taken before the tracks object is asked for, so that a replacement
    // that comes later is left for the next setup; kept until a setup gets
    // as far as the extension.
    if (InterlockedExchange(&m_lSourceReplaced, 0) != 0) {
        m_bReplacedSource = TRUE;
    }
    CComRef<IKvTracksReader> pControl;
    CComRef<IKvTracks> pTracks;
    try {
        ThrowIfFailed(
            Filter()->NonDelegatingQueryInterface(IID_IKvTracksReader, pControl.AsVoid()));
        ThrowIfFailed(pControl->GetTracks(pTracks.AsVoid()));
        if (!pTracks) {
            return S_FALSE;
        }
        m_bPassThrough = pTracks->IsPassThroughSource();
        int bits = 0;
        int rate = 0;
        ThrowIfFailed(
            EngineResult(pTracks->GetBitsPerSample(&bits), "IKvTracks::GetBitsPerSample"));
        ThrowIfFailed(EngineResult(pTracks->GetSampleRate(&rate), "IKvTracks::GetSampleRate"));
        m_bWidestTrackChannels = pControl->GetWidestTrackChannels();

        ReleaseAllEntries();

        // The entry's own reference to the source goes with the entry: it is
        // released here unless the entry made it into the table.
        TrackEntry entry;
        entry.m_pSource = pTracks.Get();
        entry.m_pSource->AddRef();
        try {
            int channels = 0;
            ThrowIfFailed(EngineResult(entry.m_pSource->GetTrackId(&entry.m_dwTrackId),
                                       "IKvTracks::GetTrackId"));
            ThrowIfFailed(EngineResult(entry.m_pSource->GetChannelCount(&channels),
                                       "IKvTracks::GetChannelCount"));
            if (static_cast<WORD>(bits) == 32) {
                entry.m_wfx.SetIeeeFloat(static_cast<DWORD>(rate), static_cast<WORD>(channels));
            } else {
                entry.m_wfx.SetPcm(static_cast<DWORD>(rate), static_cast<WORD>(bits),
                                   static_cast<WORD>(channels));
            }
            m_Tracks.push_back(entry);
        } catch (const std::bad_alloc&) {
            entry.m_pSource->Release();
            return E_OUTOFMEMORY; // the table stays empty
        } catch (...) {
            entry.m_pSource->Release();
            throw;
        }

        ThrowIfFailed(ReadTrackFormat(pTracks.Get()));

        // The builders' results are not looked at: with a valid size of 0
        // they cannot fail.
        const DWORD outRate = m_wfxMix.nSamplesPerSec;
        const WORD size = m_wfxMix.wBitsPerSample;
        const SetupMath::OutputChoice out = SetupMath::ChooseOutput(
            size, m_wfxMix.nChannels, m_bWidestTrackChannels != FALSE, m_wMaxTrackChannels);
        switch (out.kind) {
        case SetupMath::OutputKind::Pcm:
            m_wfxOut.SetPcm(outRate, size, out.channels);
            break;
        case SetupMath::OutputKind::IeeeFloat:
            m_wfxOut.SetIeeeFloat(outRate, out.channels);
            break;
        case SetupMath::OutputKind::ExtensiblePcm:
            m_wfxOut.SetExtensiblePcm(outRate, size, out.channels, 0, 0);
            break;
        case SetupMath::OutputKind::ExtensibleIeeeFloat:
            m_wfxOut.SetExtensibleIeeeFloat(outRate, 32, out.channels, 0, 0);
            break;
        }
        TraceOutputChoice(m_pFilter, out, outRate, size, m_bWidestTrackChannels != FALSE);
        return S_OK;
    }
    KV_CATCH_RETURN()
}

HRESULT CKvTracksStream::ReadTrackFormat(IKvTracks* pTracks) {
    // SetupTracks has just read both and failed on a failure; what a second
    // answer says is taken as it is, and a failure leaves the 0.
    int bits = 0;
    int rate = 0;
    EngineResult(pTracks->GetBitsPerSample(&bits), "IKvTracks::GetBitsPerSample");
    EngineResult(pTracks->GetSampleRate(&rate), "IKvTracks::GetSampleRate");
    LONGLONG frames = 0;
    HRESULT hr = EngineResult(pTracks->GetLength(&frames), "IKvTracks::GetLength");
    if (FAILED(hr)) {
        return hr;
    }
    const DWORD samplesPerSec = static_cast<DWORD>(rate);
    SetDuration(SetupMath::DurationOf(frames, samplesPerSec));

    m_wMaxTrackChannels = 1;
    WORD total = 0;
    CComRef<IKvTracksReader> pControl;
    hr = Filter()->NonDelegatingQueryInterface(IID_IKvTracksReader, pControl.AsVoid());
    if (FAILED(hr)) {
        return hr;
    }
    const bool countAll = pControl->GetPlayFromPosition() != 0 || pControl->GetPlaySelection() == 0;
    for (TrackEntry& entry : m_Tracks) {
        if (!countAll) {
            BOOL audible = FALSE;
            HRESULT hrState = E_FAIL;
            entry.m_pSource->AddRef();
            try {
                hrState =
                    EngineResult(entry.m_pSource->GetTrackState(KV_TRACK_STATE_AUDIBLE, &audible),
                                 "IKvTracks::GetTrackState(1)");
            } catch (...) {
                entry.m_pSource->Release(); // the extra reference goes, then the exception
                throw;
            }
            entry.m_pSource->Release();
            if (FAILED(hrState) || !audible) {
                continue;
            }
        }
        const WORD c = entry.m_wfx.nChannels;
        total = static_cast<WORD>(total + c);
        if (c > m_wMaxTrackChannels) {
            m_wMaxTrackChannels = c;
        }
    }
    if (static_cast<WORD>(bits) == 32) {
        m_wfxMix.SetIeeeFloat(samplesPerSec, total);
    } else {
        m_wfxMix.SetPcm(samplesPerSec, static_cast<WORD>(bits), total);
    }
    char szPrevious[sizeof(m_szExtension)];
    std::memcpy(szPrevious, m_szExtension, sizeof(szPrevious));
    if (m_bPassThrough) {
        // Outside input: whatever the engine writes, the extension stays a
        // terminated string of at most five characters. The result is not
        // looked at: what the engine left in the buffer is the extension.
        EngineResult(pTracks->GetSourceExtension(m_szExtension, sizeof(m_szExtension)),
                     "IKvTracks::GetSourceExtension");
        m_szExtension[sizeof(m_szExtension) - 1] = '\0';
    }
    // The coded type and the reader mode belong to the coded source they were
    // made for. Once the host has replaced the tracks object, a source that
    // is not passed through, or passed through as another kind, starts
    // afresh: the next media type request asks its reader again. Without a
    // replacement they stay, whatever one reading of the same source says,
    // so that a type on offer does not change under a connection.
    if (m_bReplacedSource && (!m_bPassThrough || !ExtensionIs(szPrevious, m_szExtension))) {
        ForgetCodedType();
    }
    m_bReplacedSource = FALSE;
    return S_OK;
}

void CKvTracksStream::ForgetCodedType() {
    m_mtPassThrough.InitMediaType();
    m_bPassThroughTypeValid = FALSE;
    m_nReaderMode = KV_READER_MODE_PCM;
}

// The media type on offer. While the worker thread exists the table is not
// rebuilt (a rebuild would pull the readers and work buffers from under a
// running fill): the request is answered from the current state.
HRESULT CKvTracksStream::GetMediaType(CMediaType* pmt) {
    CAutoLock lock(&m_csStream);
    HRESULT hr = S_OK;
    try {
        if (!ThreadExists()) {
            hr = SetupTracks();
            if (FAILED(hr)) {
                KV_TRACE("filter {} media type: the setup failed {}", m_pFilter, Kv::TraceHr(hr));
                return hr;
            }
        }
        if (m_wfxMix.nBlockAlign == 0) {
            return hr;
        }
        if (!m_bPassThrough) {
            CMediaType mt;
            HRESULT hrType =
                CreateAudioMediaType(reinterpret_cast<const WAVEFORMATEX*>(&m_wfxOut), &mt, TRUE);
            if (SUCCEEDED(hrType)) {
                *pmt = mt;
            }
            return hrType;
        }
        if (!m_bPassThroughTypeValid) {
            if (IsDssExtension(m_szExtension)) {
                // keep the reader mode
            } else if (IsWmaExtension(m_szExtension)) {
                m_nReaderMode = KV_READER_MODE_WMA;
            } else {
                m_bPassThroughTypeValid = TRUE; // the empty type stands for it
            }
        }
        if (!m_bPassThroughTypeValid) {
            if (m_Tracks.empty() || m_Tracks[0].m_pSource == nullptr) {
                return E_UNEXPECTED; // a failed setup left no entry to ask
            }
            CComRef<IKvAudioReader> pReader;
            HRESULT hrReader =
                EngineResult(m_Tracks[0].m_pSource->CreateReader(&pReader, m_nReaderMode),
                             "IKvTracks::CreateReader");
            if (FAILED(hrReader)) {
                return hrReader;
            }
            // The empty type's values for what the reader does not fill in;
            // the result is not looked at: a reader that fails leaves the
            // empty type, which is offered.
            AM_MEDIA_TYPE coded;
            std::memset(&coded, 0, sizeof(coded));
            coded.bFixedSizeSamples = TRUE;
            coded.lSampleSize = 1;
            EngineResult(pReader->GetFormat(&coded, nullptr), "IKvAudioReader::GetFormat");
            if (!IsWellFormed(coded)) {
                FreeReaderType(coded);
                KV_TRACE("filter {} media type: the reader's coded type is malformed", m_pFilter);
                return VFW_E_INVALIDMEDIATYPE;
            }
            m_mtPassThrough = coded; // a deep copy
            FreeReaderType(coded);
            m_bPassThroughTypeValid = TRUE;
            KV_TRACE("filter {} media type: coded '{}' pass-through, the reader's own type (sample "
                     "size {}, format {} bytes)",
                     m_pFilter, m_szExtension, m_mtPassThrough.lSampleSize,
                     m_mtPassThrough.cbFormat);
        }
        *pmt = m_mtPassThrough;
        return hr;
    }
    KV_CATCH_RETURN()
}

HRESULT CKvTracksStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    CAutoLock lock(&m_csStream);
    if (pAlloc == nullptr || pRequest == nullptr) {
        return E_POINTER;
    }
    const DWORD blockAlign = m_wfxOut.nBlockAlign;
    const DWORD samplesPerSec = m_wfxOut.nSamplesPerSec;
    const LONG cbBuffer =
        RelaxedLoad(m_bBufferDurationSet)
            ? SetupMath::BufferBytesForDuration(static_cast<LONG>(RelaxedLoad(m_dwBufferDuration)),
                                                blockAlign, samplesPerSec)
            : SetupMath::DefaultBufferBytes(blockAlign, samplesPerSec,
                                            m_bPassThrough ? m_mtPassThrough.lSampleSize : 0);
    if (cbBuffer <= 0) {
        KV_TRACE("filter {} allocator: no buffer size for this format", m_pFilter);
        return E_FAIL;
    }
    pRequest->cBuffers = 3;
    pRequest->cbBuffer = cbBuffer;
    pRequest->cbAlign = SetupMath::BufferAlignment(blockAlign);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    KV_TRACE(
        "filter {} allocator: {} buffers of {} bytes, align {}, prefix {} (asked 3 of {}, {}): "
        "{}",
        m_pFilter, actual.cBuffers, actual.cbBuffer, actual.cbAlign, actual.cbPrefix, cbBuffer,
        RelaxedLoad(m_bBufferDurationSet) ? "the host's buffer duration" : "the default",
        Kv::TraceHr(hr));
    if (FAILED(hr)) {
        return hr;
    }
    if (actual.cbBuffer < cbBuffer) {
        return E_FAIL;
    }
    return hr;
}
