// The codec profile of a coded WMA pass-through source: handed to, and read
// back from, the first track entry's reader.
//
// Both methods are taken only while the pin has no worker thread (the filter
// is stopped, or the pin unconnected): SetCodecProfile replaces the entry's
// reader, and a running worker uses that reader without any lock in its
// start of play and under m_csStream in every fill. The filter's state lock
// is held across the check and the work, so that a Pause on another thread
// cannot start the worker in between (Active takes the same lock); the stream
// lock is taken after it, as everywhere, against a concurrent media type
// rebuild of the table. While the worker exists both methods answer
// VFW_E_NOT_STOPPED.
#include "stream/kv_tracks_stream.h"

#include "core/profile_reader.h"
#include "engine/engine_call.h"

// WMA profile mode: a pass-through "wma" source (any case), the WMA reader
// mode, and a first entry with a track source.
bool CKvTracksStream::IsWmaProfileMode() const {
    return Kv::IsWmaProfileMode(IsWmaPassThrough(), m_nReaderMode, m_Tracks);
}

// Replaces the first entry's reader with a new one that takes the profile.
// The old reader is released without Stop, and the new one is neither ranged
// nor started: the next start of play keeps it and does both. From here on
// WMA samples go downstream whole.
HRESULT CKvTracksStream::SetCodecProfile(void* pProfile) {
    CAutoLock stateLock(m_pFilter->pStateLock());
    const BOOL bWorker = ThreadExists(); // fixed while the state lock is held
    CAutoLock lock(&m_csStream);
    if (!IsWmaProfileMode()) {
        return E_NOTIMPL;
    }
    if (bWorker) {
        return VFW_E_NOT_STOPPED;
    }
    try {
        TrackEntry& entry = m_Tracks[0];
        const HRESULT hr = Kv::RenewProfileReader(entry, m_nReaderMode);
        if (FAILED(hr)) {
            return hr;
        }
        NumberReader(entry);
        m_bSplitWma = false;
        KV_TRACE("filter {} codec profile set: WMA samples go whole", m_pFilter);
        return EngineResult(entry.m_pReader->GetFormat(nullptr, pProfile),
                            "IKvAudioReader::GetFormat");
    }
    KV_CATCH_RETURN()
}

// Reads profile data from the first entry's reader. After an end of data has
// released that reader there is none to ask until SetCodecProfile or the next
// start of play makes one: VFW_E_WRONG_STATE.
HRESULT CKvTracksStream::GetCodecProfile(void* pOut, void* pParam) {
    if (pOut == nullptr) {
        return E_POINTER;
    }
    CAutoLock stateLock(m_pFilter->pStateLock());
    const BOOL bWorker = ThreadExists(); // fixed while the state lock is held
    CAutoLock lock(&m_csStream);
    if (!IsWmaProfileMode()) {
        return E_NOTIMPL;
    }
    if (bWorker) {
        return VFW_E_NOT_STOPPED;
    }
    IKvAudioReader* pReader = m_Tracks[0].m_pReader;
    if (pReader == nullptr) {
        return VFW_E_WRONG_STATE;
    }
    try {
        return EngineResult(pReader->GetProfile(pOut, pParam), "IKvAudioReader::GetProfile");
    }
    KV_CATCH_RETURN()
}
