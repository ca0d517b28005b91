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
#include "platform/com_ref.h"
#include "platform/relaxed.h"
#include "core/extension.h"
#include "core/math/play_math.h"
#include "core/math/split_math.h"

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
            ThrowIfFailed(QueryControl(pControl.AsVoid()));
            Kv::CRange range;
            const bool bFromPosition = ChoosePlayRange(pControl.Get(), range);
            // The stop's timeline: the seek position, or the range's own
            // beginning (see m_rtCutPosition).
            StartCutAt(bFromPosition, m_rtStart);
            KV_TRACE("filter {} start of play: frames {} to {} (position {}, rate {}, the stop "
                     "counted from {})",
                     m_pFilter, range.llStart, range.llEnd, m_rtStart, m_dRateSeeking,
                     bFromPosition ? "the seek position" : "the range's beginning");
            // The work buffers hold what the negotiated sample asks of them
            // (a buffer duration above a second, or an allocator that
            // granted more).
            ALLOCATOR_PROPERTIES props{};
            const bool bProps =
                m_pAllocator != nullptr && SUCCEEDED(m_pAllocator->GetProperties(&props));
            StartEntries(pControl.Get(), range, m_bPassThrough ? m_mtPassThrough.lSampleSize : 0,
                         bProps ? PlayMath::SampleFrames(props.cbBuffer, m_wfxOut.nBlockAlign) : 0);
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
