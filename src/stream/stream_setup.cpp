// Track setup and output format: rebuilding the track table from the engine
// on every media type request, and the allocator's buffer size.
#include "stream/kv_tracks_stream.h"

#include "engine/com_ref.h"
#include "filter/kv_tracks_reader.h"
#include "platform/relaxed.h"
#include "stream/extension.h"
#include "stream/fill_math.h"

#include <cstring>
#include <new>

namespace {

// A format block and its size must come together; anything else is not a
// media type that can be copied.
bool IsWellFormed(const AM_MEDIA_TYPE& mt) {
    return (mt.cbFormat == 0) == (mt.pbFormat == nullptr);
}

// The buffers' address alignment. Allocators take only powers of two (the
// standard one refuses anything else at Commit, so a 6-byte frame would
// never play): the frame size when it is one, else the largest power of two
// that divides it (6 gives 2, 12 gives 4, 3 gives 1).
LONG BufferAlignment(DWORD blockAlign) {
    if (blockAlign == 0) {
        return 1;
    }
    return static_cast<LONG>(blockAlign & (~blockAlign + 1));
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

// frames * 10,000,000 / samplesPerSec, truncated toward zero as the signed
// division does, without the overflow of forming the product: a length so
// large (or so negative) that its duration passes 64 bits is held at the
// limit. No rate, no timeline: 0.
REFERENCE_TIME DurationOf(LONGLONG frames, DWORD samplesPerSec) {
    const uint32_t units = uint32_t(FillMath::kUnitsPerSecond);
    if (frames >= 0) {
        return FillMath::MulDivFloor(frames, units, samplesPerSec);
    }
    const LONGLONG magnitude = frames == INT64_MIN ? INT64_MAX : -frames;
    return -FillMath::MulDivFloor(magnitude, units, samplesPerSec);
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
        ThrowIfFailed(pTracks->GetBitsPerSample(&bits));
        ThrowIfFailed(pTracks->GetSampleRate(&rate));
        m_bWidestTrackChannels = pControl->GetWidestTrackChannels();

        ReleaseAllEntries();

        // The entry's own reference to the source goes with the entry: it is
        // released here unless the entry made it into the table.
        TrackEntry entry;
        entry.m_pSource = pTracks.Get();
        entry.m_pSource->AddRef();
        try {
            int channels = 0;
            ThrowIfFailed(entry.m_pSource->GetTrackId(&entry.m_dwTrackId));
            ThrowIfFailed(entry.m_pSource->GetChannelCount(&channels));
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

        const DWORD outRate = m_wfxMix.nSamplesPerSec;
        const WORD size = m_wfxMix.wBitsPerSample;
        const WORD outChannels = m_bWidestTrackChannels ? m_wMaxTrackChannels : m_wfxMix.nChannels;
        if (size == 32) {
            if (outChannels <= 2) {
                m_wfxOut.SetIeeeFloat(outRate, outChannels);
            } else {
                m_wfxOut.SetExtensibleIeeeFloat(outRate, 32, outChannels, 0, 0);
            }
        } else if (size == 24) {
            m_wfxOut.SetExtensiblePcm(outRate, 24, outChannels, 0, 0);
        } else if (outChannels <= 2) {
            m_wfxOut.SetPcm(outRate, size, outChannels);
        } else {
            m_wfxOut.SetExtensiblePcm(outRate, size, outChannels, 0, 0);
        }
        return S_OK;
    } catch (const CKorvException& e) {
        return e.m_hr;
    }
}

HRESULT CKvTracksStream::ReadTrackFormat(IKvTracks* pTracks) {
    int bits = 0;
    int rate = 0;
    pTracks->GetBitsPerSample(&bits);
    pTracks->GetSampleRate(&rate);
    LONGLONG frames = 0;
    HRESULT hr = pTracks->GetLength(&frames);
    if (FAILED(hr)) {
        return hr;
    }
    const DWORD samplesPerSec = static_cast<DWORD>(rate);
    SetDuration(DurationOf(frames, samplesPerSec));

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
                hrState = entry.m_pSource->GetTrackState(KV_TRACK_STATE_AUDIBLE, &audible);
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
    if (m_bPassThrough) {
        // Outside input: whatever the engine writes, the extension stays a
        // terminated string of at most five characters.
        pTracks->GetSourceExtension(m_szExtension, sizeof(m_szExtension));
        m_szExtension[sizeof(m_szExtension) - 1] = '\0';
    }
    return S_OK;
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
            HRESULT hrReader = m_Tracks[0].m_pSource->CreateReader(&pReader, m_nReaderMode);
            if (FAILED(hrReader)) {
                return hrReader;
            }
            AM_MEDIA_TYPE coded;
            std::memset(&coded, 0, sizeof(coded));
            pReader->GetFormat(&coded, nullptr);
            if (!IsWellFormed(coded)) {
                FreeReaderType(coded);
                return VFW_E_INVALIDMEDIATYPE;
            }
            m_mtPassThrough = coded; // a deep copy
            FreeReaderType(coded);
            m_bPassThroughTypeValid = TRUE;
        }
        *pmt = m_mtPassThrough;
        return hr;
    } catch (const CKorvException& e) {
        return e.m_hr;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CKvTracksStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    CAutoLock lock(&m_csStream);
    if (pAlloc == nullptr || pRequest == nullptr) {
        return E_POINTER;
    }
    const DWORD blockAlign = m_wfxOut.nBlockAlign;
    const DWORD samplesPerSec = m_wfxOut.nSamplesPerSec;
    LONG cbBuffer = 0;
    if (RelaxedLoad(m_bBufferDurationSet)) {
        const LONG ms = static_cast<LONG>(RelaxedLoad(m_dwBufferDuration));
        const double bytes = ms / 1000.0 * blockAlign * samplesPerSec;
        // Out of the 32-bit range is no size at all.
        cbBuffer = (bytes >= 2147483648.0 || bytes <= -2147483648.0) ? 0 : static_cast<LONG>(bytes);
    } else {
        DWORD cb = (blockAlign * samplesPerSec) / 8;
        if (m_bPassThrough && m_mtPassThrough.lSampleSize > cb) {
            cb = m_mtPassThrough.lSampleSize;
        }
        cbBuffer = static_cast<LONG>(cb);
    }
    if (cbBuffer <= 0) {
        return E_FAIL;
    }
    pRequest->cBuffers = 3;
    pRequest->cbBuffer = cbBuffer;
    pRequest->cbAlign = BufferAlignment(blockAlign);
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    if (actual.cbBuffer < cbBuffer) {
        return E_FAIL;
    }
    return hr;
}
