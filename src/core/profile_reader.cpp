#include "core/profile_reader.h"

#include "engine/engine_call.h"

namespace Kv {

bool IsWmaProfileMode(bool bWmaPassThrough, int nReaderMode,
                      const std::vector<TrackEntry>& tracks) {
    return bWmaPassThrough && nReaderMode == KV_READER_MODE_WMA && !tracks.empty() &&
           tracks[0].m_pSource != nullptr;
}

HRESULT RenewProfileReader(TrackEntry& entry, int nReaderMode) {
    if (entry.m_pReader != nullptr) {
        IKvAudioReader* pOld = entry.m_pReader;
        entry.m_pReader = nullptr;
        pOld->Release();
    }
    const HRESULT hr = EngineResult(entry.m_pSource->CreateReader(&entry.m_pReader, nReaderMode),
                                    "IKvTracks::CreateReader");
    if (FAILED(hr)) {
        entry.m_pReader = nullptr;
        return hr;
    }
    if (entry.m_pReader == nullptr) {
        return E_UNEXPECTED;
    }
    return S_OK;
}

} // namespace Kv
