// The media source under test, as the Media Foundation tests drive it: the
// real KvTrksMf.dll loaded beside the test, its source made through the
// module's class factory with a tracks object set, and the ways of reading
// it that the tests compare (the source directly, the source reader in
// sync and async mode, the filter's Sample Grabber for the same engine).
//
// Every test process joins the multithreaded apartment and starts Media
// Foundation once (mf_rig.cpp), as a host does.
//
// Thread safety: the recorders guard what they record with a mutex; drive
// a source from one thread.
#pragma once

#include "platform/com_ref.h"
#include "platform/platform.h"

#include <KvTrksRd/KvTrksMf.h>
#include <KvTrksRd/KvTrksRd.h>

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <string>
#include <vector>

// One delivered sample, from either pipeline: its bytes, time and duration
// (100 ns) and marks.
struct MfPiece {
    std::vector<BYTE> bytes;
    LONGLONG time = 0;
    LONGLONG duration = 0;
    bool discontinuity = false;
    bool cleanPoint = false;
};

// The module's class factory; the source with its tracks object set (none
// when pTracks is null). The caller shuts the source down and releases it.
HRESULT MfCreateSource(IUnknown* pTracks, IMFMediaSource** ppSource);
// DllCanUnloadNow of KvTrksMf.dll.
HRESULT MfCanUnloadNow();

// The piece a sample holds.
MfPiece MfPieceOf(IMFSample* pSample);

// One event of a generator into pEvent, waiting up to dwTimeoutMs; left
// empty on timeout.
void MfNextEvent(IMFMediaEventGenerator* pGen, CComRef<IMFMediaEvent>& pEvent,
                 DWORD dwTimeoutMs = 5000);
// The type of the next event, or 0 on timeout; its status in *phr, its
// value (caller clears) in *pvar when given.
MediaEventType MfNextEventType(IMFMediaEventGenerator* pGen, HRESULT* phrStatus = nullptr,
                               PROPVARIANT* pvar = nullptr, DWORD dwTimeoutMs = 5000);
// Whether no event is queued right now.
bool MfNoEventNow(IMFMediaEventGenerator* pGen);

PROPVARIANT MfTime(LONGLONG rt);

// Reads the whole source with the source reader, synchronously or with its
// async callback; each sample as it came, with the reader's end of stream
// reached. The reader is released (and with it the source shut down).
HRESULT MfReadAllSync(IMFMediaSource* pSource, std::vector<MfPiece>& pieces,
                      const LONGLONG* prtSeek = nullptr);
HRESULT MfReadAllAsync(IMFMediaSource* pSource, std::vector<MfPiece>& pieces);

// The filter's pieces for the same engine, from Wine's Sample Grabber at
// full speed; a stop position when rtStop >= 0.
HRESULT FilterPieces(IUnknown* pTracks, std::vector<MfPiece>& pieces, LONGLONG rtStop = -1);
