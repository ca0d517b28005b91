// Track setup and output format: rebuilding the track table from the engine
// on every media type request, and the allocator's buffer size.
#include "stream/kv_tracks_stream.h"

#include "engine/engine_call.h"
#include "platform/com_ref.h"
#include "platform/relaxed.h"
#include "core/extension.h"
#include "core/source_format.h"
#include "core/math/setup_math.h"

#include <cstring>
#include <new>

namespace {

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
    CComRef<IKvTracksReader> pControl;
    CComRef<IKvTracks> pTracks;
    try {
        ThrowIfFailed(QueryControl(pControl.AsVoid()));
        // The replacement count, read before and after the tracks object is
        // asked for. A SetTracks between the two reads may have handed over
        // either object: the setup then counts as a replacement (the coded
        // type is asked of the object it got) and keeps only the count from
        // before, so that the next setup sees the replacement again and asks
        // the object it gets then. No source is ever paired with a coded
        // type made for another.
        const LONG lBefore = InterlockedExchangeAdd(&m_lSourceGeneration, 0);
        ThrowIfFailed(pControl->GetTracks(pTracks.AsVoid()));
        const LONG lAfter = InterlockedExchangeAdd(&m_lSourceGeneration, 0);
        if (!pTracks) {
            return S_FALSE;
        }
        int bits = 0;
        int rate = 0;
        Kv::ReadSourceFormat(pTracks.Get(), pControl.Get(), m_bPassThrough, bits, rate,
                             m_bWidestTrackChannels);

        ReleaseAllEntries();

        const HRESULT hrEntry = AddSourceEntry(pTracks.Get(), bits, rate, m_pFilter);
        if (FAILED(hrEntry)) {
            return hrEntry; // the table stays empty
        }

        ThrowIfFailed(ReadTrackFormat(pTracks.Get(), lBefore, lAfter != m_lSourceSeen));

        ThrowIfFailed(ChooseOutputFormat(m_pFilter));
        return S_OK;
    }
    KV_CATCH_RETURN()
}

HRESULT CKvTracksStream::ReadTrackFormat(IKvTracks* pTracks, LONG lSeenBefore, bool bReplaced) {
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

    CComRef<IKvTracksReader> pControl;
    hr = QueryControl(pControl.AsVoid());
    if (FAILED(hr)) {
        return hr;
    }
    const bool countAll = pControl->GetPlayFromPosition() != 0 || pControl->GetPlaySelection() == 0;
    hr = CountTracks(countAll, bits, samplesPerSec, m_pFilter);
    if (FAILED(hr)) {
        return hr;
    }
    if (m_bPassThrough) {
        // Outside input: whatever the engine writes, the extension stays a
        // terminated string of at most five characters. The result is not
        // looked at: what the engine left in the buffer is the extension.
        EngineResult(pTracks->GetSourceExtension(m_szExtension, sizeof(m_szExtension)),
                     "IKvTracks::GetSourceExtension");
        m_szExtension[sizeof(m_szExtension) - 1] = '\0';
    }
    // The coded type and the reader mode belong to the coded source they were
    // made for. Once the host has replaced the tracks object, whatever the
    // kinds of the two (two WMA files differ in their type and sample
    // size), they start afresh: the next media type request asks the new
    // source's reader. Without a replacement they stay, whatever one
    // reading of the same source says, so that a type on offer does not
    // change under a connection.
    if (bReplaced) {
        ForgetCodedType();
    }
    m_lSourceSeen = lSeenBefore;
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
            // Built straight into the caller's type (one allocation, the
            // format block); a failure leaves it the empty type.
            pmt->InitMediaType();
            const HRESULT hrType =
                CreateAudioMediaType(reinterpret_cast<const WAVEFORMATEX*>(&m_wfxOut), pmt, TRUE);
            if (FAILED(hrType)) {
                pmt->InitMediaType();
                KV_TRACE("filter {} media type: no memory for the format block {}", m_pFilter,
                         Kv::TraceHr(hrType));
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
            // The empty type's values for what the reader does not fill in.
            AM_MEDIA_TYPE coded;
            std::memset(&coded, 0, sizeof(coded));
            coded.bFixedSizeSamples = TRUE;
            coded.lSampleSize = 1;
            const HRESULT hrFormat =
                EngineResult(pReader->GetFormat(&coded, nullptr), "IKvAudioReader::GetFormat");
            if (!IsWellFormed(coded)) {
                FreeReaderType(coded);
                KV_TRACE("filter {} media type: the reader's coded type is malformed", m_pFilter);
                return VFW_E_INVALIDMEDIATYPE;
            }
            if (FAILED(hrFormat)) {
                // Whatever part of the type the reader wrote goes: the empty
                // type is offered for this request, and kept for none, so
                // that the next setup asks again. A reader that found no
                // memory says so.
                FreeReaderType(coded);
                if (hrFormat == E_OUTOFMEMORY) {
                    return E_OUTOFMEMORY;
                }
                pmt->InitMediaType();
                return hr;
            }
            // A deep copy; without memory nothing of it is kept.
            const HRESULT hrCopy = m_mtPassThrough.Set(coded);
            FreeReaderType(coded);
            if (FAILED(hrCopy)) {
                m_mtPassThrough.InitMediaType();
                KV_TRACE("filter {} media type: no memory for the coded type {}", m_pFilter,
                         Kv::TraceHr(hrCopy));
                return hrCopy;
            }
            m_bPassThroughTypeValid = TRUE;
            KV_TRACE("filter {} media type: coded '{}' pass-through, the reader's own type (sample "
                     "size {}, format {} bytes)",
                     m_pFilter, m_szExtension, m_mtPassThrough.lSampleSize,
                     m_mtPassThrough.cbFormat);
        }
        const HRESULT hrCopy = pmt->Set(m_mtPassThrough);
        return FAILED(hrCopy) ? hrCopy : hr;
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
