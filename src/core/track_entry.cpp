/*
 * Handles the locked work buffers of the track table and the teardown of an entry. A buffer
 * travels as its bare pointer: the handle needed to free it is looked up again from that pointer.
 */
#include "core/track_entry.h"

#include "engine/engine_call.h"

BYTE* AllocWorkBuffer(DWORD cb) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, cb);
    if (h == nullptr) {
        return nullptr;
    }
    BYTE* p = static_cast<BYTE*>(GlobalLock(h));
    if (p == nullptr) {
        GlobalFree(h);
    }
    return p;
}

void FreeWorkBuffer(BYTE* p) {
    if (p == nullptr) {
        return;
    }
    HGLOBAL h = GlobalHandle(p);
    GlobalUnlock(h);
    GlobalFree(h);
}

// Stop comes before Release because it needs the reader alive. The cleared flag and nulled
// pointers make a second call on the same entry do nothing.
void ReleaseTrackEntry(TrackEntry& entry) {
    if (entry.m_bStarted && entry.m_pReader != nullptr) {
        // A throwing engine must not stop the release of the rest.
        try {
            EngineResult(entry.m_pReader->Stop(), "IKvAudioReader::Stop");
        } catch (...) {
        }
    }
    entry.m_bStarted = FALSE;
    if (entry.m_pReader != nullptr) {
        entry.m_pReader->Release();
        entry.m_pReader = nullptr;
    }
    if (entry.m_pSource != nullptr) {
        entry.m_pSource->Release();
        entry.m_pSource = nullptr;
    }
    if (entry.m_pBuffer != nullptr) {
        FreeWorkBuffer(entry.m_pBuffer);
        entry.m_pBuffer = nullptr;
        entry.m_cbBuffer = 0;
    }
}
