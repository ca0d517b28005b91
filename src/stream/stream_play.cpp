// Start of play and the processing loop: choosing the play range, starting
// the readers, and delivering filled samples whole or in pieces.
//
// Both run on the worker thread. The start of play holds m_csStream while it
// reads the start position and rebuilds the entries' work buffers and
// readers, as the fill does; the loop itself holds no lock (it reads only
// what is fixed while the worker exists: the pass-through kind, the output
// format and m_bSplitWma, which changes only while there is no worker).
#include "stream/kv_tracks_stream.h"

#include "engine/engine_call.h"
#include "filter/kv_tracks_reader.h"
#include "platform/com_ref.h"
#include "platform/relaxed.h"
#include "stream/extension.h"
#include "stream/fill_math.h"
#include "stream/setup_math.h"
#include "stream/split_math.h"

namespace {

// Holds one extra reference to a track source for one step of the union.
class CSourceHold {
public:
    explicit CSourceHold(IKvTracks* p) : m_p(p) { m_p->AddRef(); }
    ~CSourceHold() { m_p->Release(); }
    CSourceHold(const CSourceHold&) = delete;
    CSourceHold& operator=(const CSourceHold&) = delete;

private:
    IKvTracks* m_p;
};

// Whether a track widens the play range, and its extent [a, a + b). Any
// failure of the engine here, returned or thrown, only leaves it out.
bool IncludedTrack(IKvTracks* pSource, bool bStrict, LONGLONG* pStart, LONGLONG* pLength) {
    try {
        CSourceHold hold(pSource);
        BOOL v = FALSE;
        if (FAILED(EngineResult(pSource->GetTrackState(KV_TRACK_STATE_AUDIBLE, &v),
                                "IKvTracks::GetTrackState(1)")) ||
            !v) {
            return false;
        }
        if (bStrict) {
            v = FALSE;
            if (FAILED(EngineResult(pSource->GetTrackState(KV_TRACK_STATE_ACTIVE, &v),
                                    "IKvTracks::GetTrackState(2)")) ||
                !v) {
                return false;
            }
        }
        return SUCCEEDED(EngineResult(pSource->GetStartPosition(pStart),
                                      "IKvTracks::GetStartPosition")) &&
               SUCCEEDED(EngineResult(pSource->GetLength(pLength), "IKvTracks::GetLength"));
    } catch (const CKorvException&) {
        return false;
    }
}

} // namespace

// The play range, in frames of the first entry's rate:
// - PlayFromPosition: from the start position to the end;
// - else PlaySelection: the engine's selection, unless it is empty (the low
//   32 bits of its length are 0), which falls through to
// - the union of the included tracks' extents; none included: 0 to the end.
// A failing GetTracks or selection query is raised. True when the range
// is the first one (it starts at the seek position).
bool CKvTracksStream::ChoosePlayRange(IKvTracksReader* pControl, Kv::CRange& range) {
    if (pControl->GetPlayFromPosition() != 0) {
        // With no entry there is no rate to measure the start in, and no
        // reader to hand a range to.
        if (m_rtPosition > 0 && !m_Tracks.empty()) {
            range.llStart = FillMath::MulDivFloor(m_rtPosition, m_Tracks[0].m_wfx.nSamplesPerSec,
                                                  uint32_t(FillMath::kUnitsPerSecond));
        }
        return true;
    }
    if (pControl->GetPlaySelection() != 0) {
        CComRef<IKvTracks> pTracks;
        ThrowIfFailed(pControl->GetTracks(pTracks.AsVoid()));
        if (!pTracks) {
            ThrowIfFailed(E_POINTER);
        }
        CComRef<IKvTracksSelection> pSelection;
        ThrowIfFailed(
            EngineResult(pTracks->QueryInterface(IID_IKvTracksSelection, pSelection.AsVoid()),
                         "IKvTracks::QueryInterface(IKvTracksSelection)"));
        // The result is not looked at: an engine that fails without writing
        // leaves the range as it came, 0 to the end, which then plays whole.
        EngineResult(pSelection->GetSelection(&range.llStart, &range.llEnd),
                     "IKvTracksSelection::GetSelection");
        const uint64_t length = uint64_t(range.llEnd) - uint64_t(range.llStart);
        if (static_cast<uint32_t>(length) != 0) {
            return false;
        }
        range = Kv::CRange();
    }
    const bool bStrict = pControl->GetStrictTrackState() != 0;
    for (TrackEntry& entry : m_Tracks) {
        if (entry.m_pSource == nullptr) {
            continue;
        }
        LONGLONG a = 0;
        LONGLONG b = 0;
        if (!IncludedTrack(entry.m_pSource, bStrict, &a, &b)) {
            continue;
        }
        const LONGLONG end = FillMath::AddSaturate(a, b);
        if (range.llEnd == -1) {
            range.llStart = a;
            range.llEnd = end;
        } else {
            if (a < range.llStart) {
                range.llStart = a;
            }
            if (end > range.llEnd) {
                range.llEnd = end;
            }
        }
    }
    return false;
}

// For each entry: a new work buffer, a reader if it has none, then the
// reader's range, option and start. The work buffer holds one second of the
// entry's data, or the coded sample size in pass-through if that is larger,
// and never less than the negotiated sample asks of the entry (a buffer
// duration above a second, or an allocator that granted more), so that a
// fill's request fits whole. Every failure is raised.
void CKvTracksStream::StartEntries(IKvTracksReader* pControl, const Kv::CRange& range) {
    uint64_t sampleFrames = 0;
    ALLOCATOR_PROPERTIES props{};
    if (m_pAllocator != nullptr && SUCCEEDED(m_pAllocator->GetProperties(&props)) &&
        props.cbBuffer > 0 && m_wfxOut.nBlockAlign != 0) {
        sampleFrames = uint64_t(props.cbBuffer) / m_wfxOut.nBlockAlign;
    }
    for (TrackEntry& entry : m_Tracks) {
        FreeWorkBuffer(entry.m_pBuffer);
        entry.m_pBuffer = nullptr;
        entry.m_cbBuffer = 0;

        const uint64_t cb = SetupMath::WorkBufferBytes(
            entry.m_wfx.nBlockAlign, entry.m_wfx.nSamplesPerSec,
            m_bPassThrough ? m_mtPassThrough.lSampleSize : 0, sampleFrames);
        if (cb > 0xFFFFFFFFu) {
            ThrowIfFailed(E_OUTOFMEMORY);
        }
        entry.m_pBuffer = AllocWorkBuffer(static_cast<DWORD>(cb));
        if (entry.m_pBuffer == nullptr) {
            ThrowIfFailed(E_FAIL);
        }
        entry.m_cbBuffer = static_cast<DWORD>(cb);

        if (entry.m_pReader == nullptr) {
            if (entry.m_pSource == nullptr) {
                ThrowIfFailed(E_UNEXPECTED);
            }
            HRESULT hr =
                RunEngineResult(entry.m_pSource->CreateReader(&entry.m_pReader, m_nReaderMode),
                                "IKvTracks::CreateReader", entry);
            if (FAILED(hr)) {
                entry.m_pReader = nullptr; // whatever a failing engine left is not ours
                ThrowIfFailed(hr);
            }
            if (entry.m_pReader == nullptr) {
                ThrowIfFailed(E_UNEXPECTED);
            }
            NumberReader(entry);
        }
        LONGLONG llStart = range.llStart;
        LONGLONG llEnd = range.llEnd;
        ThrowIfFailed(RunEngineResult(entry.m_pReader->SetRange(&llStart, &llEnd),
                                      "IKvAudioReader::SetRange", entry));
        ThrowIfFailed(
            RunEngineResult(entry.m_pReader->SetReaderOption(pControl->GetReaderParameter()),
                            "IKvAudioReader::SetReaderOption", entry));
        ThrowIfFailed(RunEngineResult(entry.m_pReader->Start(), "IKvAudioReader::Start", entry));
        entry.m_bStarted = TRUE;
    }
}

// WMA: the first reader packages for a plain downstream filter unless the
// filter our pin is connected to answers IKvPeerMarker. Called without
// m_csStream, and without the filter's state lock, which a graph thread may
// hold while it waits for the worker: the connection itself is read
// directly, as it changes only while the filter is stopped and there is no
// worker.
void CKvTracksStream::MarkWmaDownstream(IKvAudioReader* pReader) {
    // The reader's answers are not looked at, however they come: a code it
    // throws is the same answer as one it returns, and the readers it
    // marks are equipped and play.
    auto mark = [this, pReader](BOOL bPlain) {
        try {
            EngineResult(pReader->SetPlainDownstream(bPlain), "IKvAudioReader::SetPlainDownstream");
        } catch (...) {
            KV_TRACE("filter {} IKvAudioReader::SetPlainDownstream threw {}", m_pFilter,
                     Kv::TraceHr(ResultFromCaughtException()));
        }
    };
    mark(TRUE);
    IPin* pPeer = GetConnected();
    if (pPeer == nullptr) {
        return;
    }
    pPeer->AddRef();
    PIN_INFO info{};
    const HRESULT hr = pPeer->QueryPinInfo(&info);
    pPeer->Release();
    if (FAILED(hr) || info.pFilter == nullptr) {
        return;
    }
    CComRef<IUnknown> pMarker;
    const bool bMarked =
        SUCCEEDED(info.pFilter->QueryInterface(IID_IKvPeerMarker, pMarker.AsVoid())) && pMarker;
    info.pFilter->Release();
    if (bMarked) {
        mark(FALSE);
    }
}

// One run's preparation:
//  1. the position is the seek start; the cut at the stop starts afresh;
//  2. the filter's IKvTracksReader;
//  3. the play range (ChoosePlayRange), and where the stop is counted from:
//     the seek position, or the range's own beginning (m_rtCutPosition);
//  4. each entry's work buffer and started reader (StartEntries);
//  5. stream time 0; WMA downstream marking (outside m_csStream, see
//     MarkWmaDownstream); a DSS run from past the beginning starts with a
//     discontinuity;
//  6. the stop request, the idle-fill count and the position hold cleared.
// The first failure ends it with its code, keeping what was done; the fill
// then reports that code and reads nothing, whatever the entries hold. With
// an empty table there is nothing to range or start, and the first fill
// reports end of data.
HRESULT CKvTracksStream::OnThreadStartPlay() {
    HRESULT hr = S_OK;
    IKvAudioReader* pWmaReader = nullptr; // counted while held here
    try {
        CComRef<IKvTracksReader> pControl;
        {
            CAutoLock lock(&m_csStream);
            RelaxedStore(m_rtPosition, m_rtStart);
            // A flag left by the last run's cut at its stop would drop this
            // run's last partial buffer.
            m_bLastBuffer = FALSE;
            ThrowIfFailed(
                Filter()->NonDelegatingQueryInterface(IID_IKvTracksReader, pControl.AsVoid()));
            Kv::CRange range;
            const bool bFromPosition = ChoosePlayRange(pControl.Get(), range);
            // The stop's timeline: the seek position, or the range's own
            // beginning (see m_rtCutPosition).
            m_rtCutPosition = bFromPosition && m_rtStart > 0 ? m_rtStart : 0;
            m_llCutFrame = FillMath::StopFrame(m_rtCutPosition, m_wfxOut.nSamplesPerSec, false);
            KV_TRACE("filter {} start of play: frames {} to {} (position {}, rate {}, the stop "
                     "counted from {})",
                     m_pFilter, range.llStart, range.llEnd, m_rtStart, m_dRateSeeking,
                     bFromPosition ? "the seek position" : "the range's beginning");
            StartEntries(pControl.Get(), range);
            RelaxedStore(m_rtStreamTime, REFERENCE_TIME(0));
            if (IsWmaPassThrough() && !m_Tracks.empty() && m_Tracks[0].m_pReader != nullptr) {
                pWmaReader = m_Tracks[0].m_pReader;
                pWmaReader->AddRef();
            }
        }
        if (pWmaReader != nullptr) {
            MarkWmaDownstream(pWmaReader);
            pWmaReader->Release();
            pWmaReader = nullptr;
        }
        CAutoLock lock(&m_csStream);
        if (m_rtPosition > 0 && IsDssPassThrough()) {
            m_bDiscontinuity = TRUE;
        }
        RelaxedStore(m_bStopRequested, BOOL(FALSE));
        RelaxedStore(m_cStoppedFills, 0);
        RelaxedStore(m_bHoldPosition, BOOL(FALSE));
    } catch (...) {
        hr = ResultFromCaughtException();
        KV_TRACE("filter {} start of play failed {}", m_pFilter, Kv::TraceHr(hr));
    }
    if (pWmaReader != nullptr) {
        pWmaReader->Release();
    }
    CAutoLock lock(&m_csStream);
    m_hrStartPlay = hr;
    return hr;
}

// One run of the stream:
//  1. the start of play (its result reaches the graph through the fill);
//  2. before each sample, a pending command: CMD_RUN and CMD_PAUSE are
//     answered and the run goes on, CMD_STOP ends it (answered by ThreadProc),
//     any other is refused;
//  3. a sample (retried every 1 ms), filled;
//  4. a failed fill: end of stream and EC_ERRORABORT with the code;
//  5. the DSS stop state's idle answer (no data): the sample goes back and
//     the loop polls again;
//  6. end of data: end of stream;
//  7. coded pass-through (and WMA once a profile is set) goes whole, a refusal
//     ends the run without end of stream; uncompressed output of at most a
//     sixteenth of a second goes whole, longer samples in pieces
//     (DeliverSplit), a refusal ends the run with end of stream.
HRESULT CKvTracksStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    for (;;) {
        Command com;
        if (CheckRequest(&com)) {
            // Not a switch: the parameter is whatever a caller sent.
            if (com == CMD_RUN || com == CMD_PAUSE) {
                Reply(S_OK);
            } else if (com == CMD_STOP) {
                return S_FALSE;
            } else {
                Reply(static_cast<DWORD>(E_UNEXPECTED));
            }
        }

        IMediaSample* pSample = nullptr;
        if (FAILED(GetDeliveryBuffer(&pSample, nullptr, nullptr, 0))) {
            Sleep(1);
            if (pSample != nullptr) {
                pSample->Release();
            }
            continue;
        }

        HRESULT hr = FillBuffer(pSample);
        if (FAILED(hr)) {
            pSample->Release();
            return AbortRun(hr);
        }
        const LONG len = pSample->GetActualDataLength();
        // Only the stop state's answer idles; an end of data whose sample
        // kept the length 0 of an earlier idle answer still ends the stream.
        const bool bEndOfData = hr == S_FALSE && !m_bIdleFill;
        if (len == 0 && !bEndOfData) {
            pSample->Release();
            continue;
        }
        if (hr == S_FALSE) {
            pSample->Release();
            DeliverEndOfStream();
            return S_OK;
        }
        if (hr != S_OK) {
            pSample->Release();
            return AbortRun(hr);
        }

        if (m_bPassThrough && (!IsWmaExtension(m_szExtension) || !m_bSplitWma)) {
            hr = Deliver(pSample);
            pSample->Release();
            if (hr != S_OK) {
                return S_OK;
            }
            continue;
        }
        const uint32_t chunk = SplitMath::ChunkFrames(m_wfxOut.nSamplesPerSec);
        const uint32_t frames =
            m_wfxOut.nBlockAlign == 0 ? 0 : uint32_t(len) / m_wfxOut.nBlockAlign;
        if (frames <= chunk) {
            hr = Deliver(pSample);
            pSample->Release();
            if (hr != S_OK) {
                DeliverEndOfStream();
                return S_OK;
            }
            continue;
        }
        hr = DeliverSplit(pSample, len);
        if (hr == S_OK) {
            continue;
        }
        if (hr == S_FALSE) {
            return S_FALSE;
        }
        if (hr == E_ABORT) {
            return S_OK; // end of stream is sent
        }
        return AbortRun(hr);
    }
}

// A run that fails: end of stream first, so that the downstream filters
// finish what they hold, then EC_ERRORABORT with the code; the loop ends
// with it. Whether the downstream pin takes the end of stream and whether
// the graph takes the event are not looked at: the run ends either way.
HRESULT CKvTracksStream::AbortRun(HRESULT hr) {
    DeliverEndOfStream();
    KV_TRACE("filter {} EC_ERRORABORT {}", m_pFilter, Kv::TraceHr(hr));
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
}
