#include "core/playback_core.h"

#include "core/extension.h"
#include "dss/dss_trim.h"
#include "engine/engine_call.h"
#include "platform/com_ref.h"
#include "platform/relaxed.h"
#include "stream/fill_math.h"
#include "stream/setup_math.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>

namespace Kv {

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
void SilenceSample(IFillTarget& target, BYTE silence) {
    const DWORD cbSize = target.BufferSize();
    BYTE* pData = target.Buffer();
    if (pData != nullptr && cbSize > 0) {
        std::memset(pData, silence, cbSize);
    }
}

// Whether data of format `wfx` is byte for byte what the output of format
// `out` holds: the same frame size, sample size and channel count.
bool SameLayout(const CWaveFormatEx& wfx, const CWaveFormatExtensible& out) {
    return wfx.nBlockAlign == out.nBlockAlign && wfx.wBitsPerSample == out.wBitsPerSample &&
           wfx.nChannels == out.nChannels;
}

// Whether a track widens the play range, and its extent [a, a + b). Any
// failure of the engine here, returned or thrown, only leaves it out. The
// track is held by a reference of its own for the queries.
bool IncludedTrack(IKvTracks* pSource, bool bStrict, LONGLONG* pStart, LONGLONG* pLength) {
    try {
        CComRef<IKvTracks> hold;
        pSource->AddRef();
        *&hold = pSource;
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

void CPlaybackCore::ReleaseAllEntries() {
    for (TrackEntry& entry : m_Tracks) {
        ReleaseTrackEntry(entry);
    }
    m_Tracks.clear();
}

HRESULT CPlaybackCore::AddSourceEntry(IKvTracks* pTracks, int bits, int rate) {
    // The entry's own reference to the source goes with the entry: it is
    // released here unless the entry made it into the table.
    TrackEntry entry;
    entry.m_pSource = pTracks;
    entry.m_pSource->AddRef();
    try {
        int channels = 0;
        ThrowIfFailed(
            EngineResult(entry.m_pSource->GetTrackId(&entry.m_dwTrackId), "IKvTracks::GetTrackId"));
        ThrowIfFailed(EngineResult(entry.m_pSource->GetChannelCount(&channels),
                                   "IKvTracks::GetChannelCount"));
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
    return S_OK;
}

void CPlaybackCore::CountTracks(bool countAll, int bits, DWORD samplesPerSec) {
    m_wMaxTrackChannels = 1;
    WORD total = 0;
    for (TrackEntry& entry : m_Tracks) {
        if (!countAll) {
            BOOL audible = FALSE;
            HRESULT hrState = E_FAIL;
            entry.m_pSource->AddRef();
            try {
                hrState =
                    EngineResult(entry.m_pSource->GetTrackState(KV_TRACK_STATE_AUDIBLE, &audible),
                                 "IKvTracks::GetTrackState(1)");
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
}

// The builders' results are not looked at: with a valid size of 0 they
// cannot fail.
void CPlaybackCore::ChooseOutputFormat() {
    const DWORD outRate = m_wfxMix.nSamplesPerSec;
    const WORD size = m_wfxMix.wBitsPerSample;
    const SetupMath::OutputChoice out = SetupMath::ChooseOutput(
        size, m_wfxMix.nChannels, m_bWidestTrackChannels != FALSE, m_wMaxTrackChannels);
    switch (out.kind) {
    case SetupMath::OutputKind::Pcm:
        m_wfxOut.SetPcm(outRate, size, out.channels);
        break;
    case SetupMath::OutputKind::IeeeFloat:
        m_wfxOut.SetIeeeFloat(outRate, out.channels);
        break;
    case SetupMath::OutputKind::ExtensiblePcm:
        m_wfxOut.SetExtensiblePcm(outRate, size, out.channels, 0, 0);
        break;
    case SetupMath::OutputKind::ExtensibleIeeeFloat:
        m_wfxOut.SetExtensibleIeeeFloat(outRate, 32, out.channels, 0, 0);
        break;
    }
}

bool CPlaybackCore::IsDssPassThrough() const {
    return m_bPassThrough && IsDssExtension(m_szExtension);
}

bool CPlaybackCore::IsWmaPassThrough() const {
    return m_bPassThrough && IsWmaExtension(m_szExtension);
}

void CPlaybackCore::ChoosePlayRange(IKvTracksReader* pControl, CRange& range) {
    if (pControl->GetPlayFromPosition() != 0) {
        // With no entry there is no rate to measure the start in, and no
        // reader to hand a range to.
        if (m_rtPosition > 0 && !m_Tracks.empty()) {
            range.llStart = FillMath::MulDivFloor(m_rtPosition, m_Tracks[0].m_wfx.nSamplesPerSec,
                                                  uint32_t(FillMath::kUnitsPerSecond));
        }
        return;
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
            return;
        }
        range = CRange();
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
}

uint64_t CPlaybackCore::SampleFramesOf(LONG cbSample) const {
    if (cbSample <= 0 || m_wfxOut.nBlockAlign == 0) {
        return 0;
    }
    return uint64_t(cbSample) / m_wfxOut.nBlockAlign;
}

void CPlaybackCore::StartEntries(IKvTracksReader* pControl, const CRange& range,
                                 uint32_t codedSampleSize, uint64_t sampleFrames) {
    for (TrackEntry& entry : m_Tracks) {
        FreeWorkBuffer(entry.m_pBuffer);
        entry.m_pBuffer = nullptr;
        entry.m_cbBuffer = 0;

        const uint64_t cb =
            SetupMath::WorkBufferBytes(entry.m_wfx.nBlockAlign, entry.m_wfx.nSamplesPerSec,
                                       m_bPassThrough ? codedSampleSize : 0, sampleFrames);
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
                EngineResult(entry.m_pSource->CreateReader(&entry.m_pReader, m_nReaderMode),
                             "IKvTracks::CreateReader");
            if (FAILED(hr)) {
                entry.m_pReader = nullptr; // whatever a failing engine left is not ours
                ThrowIfFailed(hr);
            }
            if (entry.m_pReader == nullptr) {
                ThrowIfFailed(E_UNEXPECTED);
            }
        }
        LONGLONG llStart = range.llStart;
        LONGLONG llEnd = range.llEnd;
        ThrowIfFailed(
            EngineResult(entry.m_pReader->SetRange(&llStart, &llEnd), "IKvAudioReader::SetRange"));
        ThrowIfFailed(EngineResult(entry.m_pReader->SetReaderOption(pControl->GetReaderParameter()),
                                   "IKvAudioReader::SetReaderOption"));
        ThrowIfFailed(EngineResult(entry.m_pReader->Start(), "IKvAudioReader::Start"));
        entry.m_bStarted = TRUE;
    }
}

HRESULT CPlaybackCore::Fill(IFillTarget& target, const FillBounds& bounds) {
    m_bIdleFill = false;
    if (RelaxedLoad(m_bStopRequested) && IsDssPassThrough()) {
        // Not looked at: the idle answer is S_FALSE whatever the sample says.
        target.SetDataLength(0);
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
    for (const TrackEntry& entry : m_Tracks) {
        if (entry.m_pReader == nullptr || entry.m_pBuffer == nullptr) {
            return FAILED(m_hrStartPlay) ? m_hrStartPlay : E_UNEXPECTED;
        }
    }

    HRESULT hr = S_OK;
    try {
        hr = FillFromReaders(target, bounds);
    } catch (...) {
        hr = ResultFromCaughtException();
    }
    if (hr != S_OK) {
        SilenceSample(target, FillMath::SilenceByte(m_wfxOut.wBitsPerSample));
    }
    if (hr == S_FALSE) {
        TearDownReaders();
    }
    return hr;
}

void CPlaybackCore::TearDownReaders() {
    for (TrackEntry& entry : m_Tracks) {
        if (entry.m_pReader == nullptr) {
            continue;
        }
        // The reader goes either way, whatever its Stop throws: nothing may
        // leave the filling thread.
        try {
            EngineResult(entry.m_pReader->Stop(), "IKvAudioReader::Stop");
        } catch (...) {
        }
        entry.m_pReader->Release();
        entry.m_pReader = nullptr;
        entry.m_bStarted = FALSE;
    }
}

// The fill proper (the caller catches what is raised):
//  1. the sample's frames, scaled down by a playback rate below 1;
//  2. per entry: the request (within its work buffer and the sample) and
//     its target: the sample itself for one entry laid out as the output,
//     else the work buffer, silenced first;
//  3. the cut at the stop: the read that reaches the stop asks only for
//     the bytes up to it and marks m_bLastBuffer; a later one asks for
//     nothing; a short read clears the mark so the rest is asked again;
//  4. the read; in pass-through the reader's amount counts the frames, a
//     DSS block crossing the stop is trimmed, and a read that is not
//     continuous makes the sample a discontinuity;
//  5. no bytes, or no whole frame outside DSS pass-through: end of data;
//  6. the first entry's bytes into the sample (unless read there), silence
//     after them, the duration, the stamps divided by the seeking rate, the
//     marks, and unless held, the stream time and position advanced.
HRESULT CPlaybackCore::FillFromReaders(IFillTarget& target, const FillBounds& bounds) {
    const bool bDss = IsDssPassThrough();
    const FillMath::OutputFormat out{m_wfxOut.nBlockAlign, m_wfxOut.nAvgBytesPerSec};

    BYTE* pData = target.Buffer();
    const DWORD size = target.BufferSize();
    if (pData == nullptr) {
        return E_POINTER;
    }
    uint32_t frames = out.blockAlign == 0 ? 0 : size / out.blockAlign;
    frames = FillMath::FramesForRate(frames, RelaxedLoad(m_fRate));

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

        // A stop past the end of the source cuts nothing: the end of the
        // data ends the stream. A stop at the end (where every setup leaves
        // it) cuts there, so that a DSS block crossing it is trimmed, and
        // counts the frame it lies in: the duration is truncated to 100 ns,
        // and a cut in whole frames below it would drop the last frame.
        uint32_t stopBytes = FillMath::kNoStopBytes;
        if (bounds.rtStop != 0 && bounds.rtStop <= bounds.rtDuration) {
            const FillMath::StopCut cut =
                FillMath::CutAtStop(bounds.rtStop, m_rtPosition, request, entryAlign, out,
                                    bounds.rtStop == bounds.rtDuration);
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
        ThrowIfFailed(EngineResult(entry.m_pReader->Read(pTarget, request, &cbRead, &amount),
                                   "IKvAudioReader::Read"));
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
    ThrowIfFailed(target.SetDataLength(len));

    m_rtSampleDuration = FillMath::SampleDuration(maxFramesD, out);
    const REFERENCE_TIME rtStreamTime = RelaxedLoad(m_rtStreamTime);
    const FillMath::Stamps stamps =
        FillMath::StampSample(rtStreamTime, m_rtSampleDuration, bounds.dRate);
    m_dStampRate = FillMath::StampRate(bounds.dRate);
    ThrowIfFailed(target.SetTimes(stamps.rtStart, stamps.rtStop));

    const bool bWma = IsWmaExtension(m_szExtension);
    const bool bPlainDss = m_bPassThrough && !bWma && !bDiscontinuity && rtStreamTime != 0;
    ThrowIfFailed(target.SetSyncPoint(!bPlainDss));
    if (bDiscontinuity || rtStreamTime == 0) {
        ThrowIfFailed(target.SetDiscontinuity());
        m_bDiscontinuity = FALSE;
    }

    if (!RelaxedLoad(m_bHoldPosition)) {
        RelaxedStore(m_rtStreamTime, rtStreamTime + m_rtSampleDuration);
        RelaxedStore(m_rtPosition, m_rtPosition + m_rtSampleDuration);
    }
    return S_OK;
}

} // namespace Kv
