// Buffer filling and time stamps.
#include "stream/kv_tracks_stream.h"

#include "engine/engine_call.h"
#include "dss/dss_trim.h"
#include "platform/relaxed.h"
#include "stream/extension.h"
#include "stream/fill_math.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Milliseconds between two idle answers of the DSS stop state.
constexpr DWORD kStopStatePauseMs = 5;

// An engine's answer to Read that a fill can use: no more bytes than were
// asked for, and an amount that is a number from 0 to the 32-bit range (the
// fill takes it as a 32-bit byte count). Anything else is raised.
void CheckRead(DWORD cbRequest, DWORD cbRead, double amount) {
    if (cbRead > cbRequest || !std::isfinite(amount) || amount < 0.0 || amount > 4294967295.0) {
        KV_TRACE("engine IKvAudioReader::Read gave {} bytes of {} asked, amount {}: refused",
                 cbRead, cbRequest, amount);
        ThrowIfFailed(FillMath::kBadReadResult);
    }
}

// The whole sample in silence, when a fill ends without data: what it holds
// is then what it would hold had the silence gone in before the reads.
void SilenceSample(IMediaSample* pSample, BYTE silence) {
    BYTE* pData = nullptr;
    const LONG cbSize = pSample->GetSize();
    if (SUCCEEDED(pSample->GetPointer(&pData)) && pData != nullptr && cbSize > 0) {
        std::memset(pData, silence, size_t(cbSize));
    }
}

// Whether data of format `wfx` is byte for byte what the output of format
// `out` holds: the same frame size, sample size and channel count.
bool SameLayout(const CWaveFormatEx& wfx, const CWaveFormatExtensible& out) {
    return wfx.nBlockAlign == out.nBlockAlign && wfx.wBitsPerSample == out.wBitsPerSample &&
           wfx.nChannels == out.nChannels;
}

} // namespace

// Filling one sample, holding m_csStream throughout (also across the reads
// into the engine and the pause of the stop state):
//  1. DSS pass-through with the stop request up: the idle answer, S_FALSE
//     with no data, every answer after the first one 5 ms late;
//  2. a failed start of play: its code; an entry without reader, work
//     buffer or started reader otherwise (a fill after the end-of-data
//     teardown): E_UNEXPECTED;
//  3. otherwise FillFromReaders: read, cut at the stop, copy, stamp.
// Its end of data (S_FALSE) stops and releases every reader; the sources and
// work buffers stay for the next start of play.
HRESULT CKvTracksStream::FillBuffer(IMediaSample* pSample) {
    CAutoLock lock(&m_csStream);
    m_bIdleFill = false;
    if (pSample == nullptr) {
        return E_POINTER;
    }
    const bool bDss = IsDssPassThrough();
    if (RelaxedLoad(m_bStopRequested) && bDss) {
        // Not looked at: the idle answer is S_FALSE whatever the sample says.
        pSample->SetActualDataLength(0);
        // Written by this thread only; whole stores so that the count can
        // be watched from others.
        const int cStopped = m_cStoppedFills;
        if (cStopped > 0) {
            Sleep(kStopStatePauseMs);
        }
        if (cStopped < INT_MAX) {
            RelaxedStore(m_cStoppedFills, cStopped + 1);
        }
        m_bIdleFill = true;
        return S_FALSE;
    }
    // A start of play that failed, wherever it failed, equipped no entry to
    // be read: its reader may exist without its range or start (or still
    // be the last run's), so nothing is read.
    if (FAILED(m_hrStartPlay)) {
        return m_hrStartPlay;
    }
    for (const TrackEntry& entry : m_Tracks) {
        if (entry.m_pReader == nullptr || entry.m_pBuffer == nullptr || !entry.m_bStarted) {
            return E_UNEXPECTED;
        }
    }

    HRESULT hr = S_OK;
    try {
        hr = FillFromReaders(pSample);
    } catch (...) {
        hr = ResultFromCaughtException();
    }
    if (hr != S_OK) {
        SilenceSample(pSample, FillMath::SilenceByte(m_wfxOut.wBitsPerSample));
    }
    if (hr == S_FALSE) {
        TearDownReaders();
    }
    return hr;
}

HRESULT CKvTracksStream::RunEngineResult(HRESULT hr, const char* pszCall,
                                         const TrackEntry& entry) const {
    if (FAILED(hr)) {
        KV_TRACE("engine {} failed {} at stream time {}, frame {}, reader #{}", pszCall,
                 Kv::TraceHr(hr), RelaxedLoad(m_rtStreamTime), m_llCutFrame,
                 entry.m_dwReaderSerial);
    }
    return hr;
}

void CKvTracksStream::NumberReader(TrackEntry& entry) {
    ++m_dwReadersMade;
    entry.m_dwReaderSerial = m_dwReadersMade;
}

// The base's end of stream, with the trace line saying where the run
// stands (the worker calls it; the table is not rebuilt while it exists).
HRESULT CKvTracksStream::DeliverEndOfStream() {
    KV_TRACE("filter {} end of stream at stream time {}, frame {}, reader #{}", m_pFilter,
             RelaxedLoad(m_rtStreamTime), m_llCutFrame,
             m_Tracks.empty() ? DWORD(0) : m_Tracks[0].m_dwReaderSerial);
    IPin* pPeer = GetConnected();
    if (pPeer == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return pPeer->EndOfStream();
}

// End of data: every reader is stopped, started or not, and released.
void CKvTracksStream::TearDownReaders() {
    for (TrackEntry& entry : m_Tracks) {
        if (entry.m_pReader == nullptr) {
            continue;
        }
        // The reader goes either way, whatever its Stop throws: nothing may
        // leave the worker thread.
        try {
            RunEngineResult(entry.m_pReader->Stop(), "IKvAudioReader::Stop", entry);
        } catch (...) {
        }
        entry.m_pReader->Release();
        entry.m_pReader = nullptr;
        entry.m_bStarted = FALSE;
    }
}

// The fill proper (the caller holds m_csStream and catches what is raised):
//  1. the sample's frames, scaled down by a playback rate below 1;
//  2. per entry: a request of those frames in the entry's format (within its
//     work buffer and the sample), the read's target (the sample itself for
//     one entry laid out as the output, else the work buffer, silenced
//     first), the cut at the stop position (the read that reaches the stop
//     asks only for the bytes up to it and marks m_bLastBuffer; a later one
//     asks for nothing), the read; a short read clears m_bLastBuffer so the
//     rest is asked for again; in pass-through the reader's amount counts
//     the frames, a DSS block crossing the stop is trimmed, and a read that
//     is not continuous makes the sample a discontinuity;
//  3. no bytes, or no whole frame outside DSS pass-through: end of data;
//  4. the first entry's bytes into the sample (unless read there) and
//     silence after them (only there: the bytes are written once, and
//     twice only through a work buffer; a fill that ends without data
//     silences the whole sample instead), the duration from the frames,
//     the times divided by the seeking rate, the sync-point and
//     discontinuity marks, and unless held, the stream time and position
//     advanced.
HRESULT CKvTracksStream::FillFromReaders(IMediaSample* pSample) {
    const bool bDss = IsDssPassThrough();
    const FillMath::OutputFormat out{m_wfxOut.nBlockAlign, m_wfxOut.nAvgBytesPerSec};

    BYTE* pData = nullptr;
    pSample->GetPointer(&pData);
    const LONG cbSize = pSample->GetSize();
    if (pData == nullptr) {
        return E_POINTER;
    }
    const DWORD size = cbSize > 0 ? static_cast<DWORD>(cbSize) : 0;
    uint32_t frames = out.blockAlign == 0 ? 0 : size / out.blockAlign;
    frames = FillMath::FramesForRate(frames, RelaxedLoad(m_fRate));

    // One entry whose data is laid out as the output is read straight into
    // the sample: its bytes are then written once. Otherwise each entry
    // reads into its work buffer, silenced first, so that the first entry's
    // bytes up to the longest read are defined.
    const bool bDirect = m_Tracks.size() == 1 && SameLayout(m_Tracks[0].m_wfx, m_wfxOut);
    DWORD len = 0;
    uint32_t maxFrames = 0;
    double maxFramesD = 0.0;
    BOOL bDiscontinuity = m_bDiscontinuity;
    for (TrackEntry& entry : m_Tracks) {
        const DWORD entryAlign = entry.m_wfx.nBlockAlign;
        const DWORD cbLimit = entry.m_cbBuffer < size ? entry.m_cbBuffer : size;
        DWORD request = FillMath::RequestBytes(frames, entryAlign, cbLimit);
        BYTE* const pTarget = bDirect ? pData : entry.m_pBuffer;
        if (!bDirect) {
            std::memset(pTarget, FillMath::SilenceByte(entry.m_wfx.wBitsPerSample), request);
        }

        // Every stop but 0 cuts, wherever it lies against the duration the
        // setup measured (the source may have grown since; a host may round
        // its stop up). One too far to reach in 32-bit byte counts, as the
        // construction value 2^62 - 1 is, cuts nothing. A stop at the
        // duration (where every setup leaves it) counts the frame it lies
        // in: the duration is truncated to 100 ns, and a cut below it would
        // drop the last frame of most sources. Uncompressed output counts
        // whole frames from the run's first frame to the stop's frame, the
        // truncation the start uses; coded pass-through measures the time
        // left (the DSS trim works in the reader's amounts).
        uint32_t stopBytes = FillMath::kNoStopBytes;
        if (m_rtStop != 0) {
            const bool bAtEnd = m_rtStop == m_rtDuration;
            const FillMath::StopCut cut =
                m_bPassThrough ? FillMath::CutAtStop(m_rtStop, m_rtCutPosition, request, entryAlign,
                                                     out, bAtEnd)
                               : FillMath::CutAtStopFrame(
                                     FillMath::StopFrame(m_rtStop, m_wfxOut.nSamplesPerSec, bAtEnd),
                                     m_llCutFrame, request, entryAlign);
            stopBytes = cut.stopBytes;
            if (cut.bPastStop) {
                if (m_bLastBuffer) {
                    request = 0;
                } else {
                    // stopBytes lies under the request here: the request
                    // reaches past the stop, which is nearer than it.
                    request = stopBytes < request ? stopBytes : request;
                    m_bLastBuffer = TRUE;
                }
            }
        }

        DWORD cbRead = 0;
        double amount = 0.0;
        ThrowIfFailed(RunEngineResult(entry.m_pReader->Read(pTarget, request, &cbRead, &amount),
                                      "IKvAudioReader::Read", entry));
        CheckRead(request, cbRead, amount);
        if (m_bLastBuffer && static_cast<DWORD>(std::ceil(amount)) < request) {
            m_bLastBuffer = FALSE;
        }

        uint32_t entryFrames = 0;
        double entryFramesD = 0.0;
        if (m_bPassThrough) {
            const DWORD n = static_cast<DWORD>(amount);
            if (n > stopBytes && bDss) {
                const int samples = DssFileFormat::TrimBlockAtStop(
                    pTarget, int(cbRead), FillMath::DssSamplesOfBytes(n - stopBytes));
                amount = FillMath::DssBytesOfSamples(samples);
            }
            if (!entry.m_pReader->IsContinuous()) {
                bDiscontinuity = TRUE;
            }
            if (entryAlign != 0) {
                entryFrames = static_cast<DWORD>(amount) / entryAlign;
                entryFramesD = amount / entryAlign;
            }
        } else if (entryAlign != 0) {
            entryFrames = cbRead / entryAlign;
            entryFramesD = entryFrames;
        }
        if (cbRead > len) {
            len = cbRead;
        }
        if (entryFrames > maxFrames) {
            maxFrames = entryFrames;
            maxFramesD = entryFramesD;
        }
    }

    if (len == 0 || (maxFrames == 0 && !bDss)) {
        return S_FALSE;
    }

    // len is at most the request, which fits the sample.
    if (!bDirect) {
        std::memcpy(pData, m_Tracks[0].m_pBuffer, len);
    }
    std::memset(pData + len, FillMath::SilenceByte(m_wfxOut.wBitsPerSample), size - len);
    ThrowIfFailed(pSample->SetActualDataLength(static_cast<LONG>(len)));

    m_rtSampleDuration = FillMath::SampleDuration(maxFramesD, out);
    const REFERENCE_TIME rtStreamTime = RelaxedLoad(m_rtStreamTime);
    const FillMath::Stamps stamps =
        FillMath::StampSample(rtStreamTime, m_rtSampleDuration, m_dRateSeeking);
    m_dStampRate = FillMath::StampRate(m_dRateSeeking);
    REFERENCE_TIME rtStart = stamps.rtStart;
    REFERENCE_TIME rtStop = stamps.rtStop;
    ThrowIfFailed(pSample->SetTime(&rtStart, &rtStop));

    const bool bWma = IsWmaExtension(m_szExtension);
    const bool bPlainDss = m_bPassThrough && !bWma && !bDiscontinuity && rtStreamTime != 0;
    ThrowIfFailed(pSample->SetSyncPoint(bPlainDss ? FALSE : TRUE));
    if (bDiscontinuity || rtStreamTime == 0) {
        ThrowIfFailed(pSample->SetDiscontinuity(TRUE));
        m_bDiscontinuity = FALSE;
    }

    // Held at the 64-bit limit: a hostile start near it must not wrap.
    if (!RelaxedLoad(m_bHoldPosition)) {
        RelaxedStore(m_rtStreamTime, FillMath::AddSaturate(rtStreamTime, m_rtSampleDuration));
        RelaxedStore(m_rtPosition, FillMath::AddSaturate(m_rtPosition, m_rtSampleDuration));
        m_rtCutPosition = FillMath::AddSaturate(m_rtCutPosition, m_rtSampleDuration);
        m_llCutFrame = FillMath::AddSaturate(m_llCutFrame, int64_t(maxFrames));
    }
    return S_OK;
}
