// One row of the stream's track table, and the work buffers it points to.
//
// Entries are plain records: copying one copies the pointers as they are,
// without AddRef, and the table never releases what an entry points to.
// ReleaseTrackEntry does that, explicitly, under the stream lock.
#pragma once

#include "audio/wave_format.h"
#include "engine/engine.h"

struct TrackEntry {
    DWORD m_dwTrackId = 0;               // from IKvTracks::GetTrackId; kept only
    IKvTracks* m_pSource = nullptr;      // counted reference to the track source
    IKvAudioReader* m_pReader = nullptr; // counted; null until a start of play
    BOOL m_bStarted = FALSE;             // the reader has been started
    CWaveFormatEx m_wfx;                 // the format of the data the reader delivers
    BYTE* m_pBuffer = nullptr;           // work buffer: locked movable global memory
    DWORD m_cbBuffer = 0;                // its size in bytes
    // The number of the entry's last reader, for the trace: the stream
    // counts the readers it makes from 1; 0 before the first.
    DWORD m_dwReaderSerial = 0;
};

// Movable, zero-filled global memory of cb bytes, locked; null when the
// allocation or the lock fails.
BYTE* AllocWorkBuffer(DWORD cb);

// Unlocks and frees a buffer from AllocWorkBuffer; nothing for null.
void FreeWorkBuffer(BYTE* p);

// Stops a started reader, releases the reader and the source, frees the
// work buffer; every pointer is left null.
void ReleaseTrackEntry(TrackEntry& entry);
