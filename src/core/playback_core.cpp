#include "core/playback_core.h"

#include "core/extension.h"
#include "dss/dss_trim.h"
#include "engine/engine_call.h"
#include "platform/com_ref.h"
#include "platform/relaxed.h"
#include "core/math/fill_math.h"
#include "core/math/play_math.h"
#include "core/math/setup_math.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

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
        ThrowIfFailed(static_cast<HRESULT>(FillMath::kBadReadResult));
    }
}

// For the trace: the output record chosen, and why.
void TraceOutputChoice(const void* pOwner, const SetupMath::OutputChoice& out, DWORD rate,
                       WORD bits, bool bWidest) {
    const char* pszKind = "PCM";
    const char* pszWhy = "";
    switch (out.kind) {
    case SetupMath::OutputKind::Pcm:
        pszWhy = "WAVEFORMATEX: integer samples, at most 2 channels";
        break;
    case SetupMath::OutputKind::IeeeFloat:
        pszKind = "IEEE float";
        pszWhy = "WAVEFORMATEX: 32-bit samples are float, at most 2 channels";
        break;
    case SetupMath::OutputKind::ExtensiblePcm:
        pszWhy = bits == 24 ? "WAVEFORMATEXTENSIBLE: 24-bit samples"
                            : "WAVEFORMATEXTENSIBLE: more than 2 channels";
        break;
    case SetupMath::OutputKind::ExtensibleIeeeFloat:
        pszKind = "IEEE float";
        pszWhy = "WAVEFORMATEXTENSIBLE: 32-bit float, more than 2 channels";
        break;
    }
    KV_TRACE("filter {} media type {} {} Hz, {}-bit, {} channels ({}; channels of {})", pOwner,
             pszKind, rate, bits, out.channels, pszWhy,
             bWidest ? "the widest counted track" : "all counted tracks");
}

// A wave format record just built into an empty record: a builder that
// refuses writes nothing, so the record still has no format tag. The code
// then is VFW_E_INVALIDMEDIATYPE (the engine's format has no record), with
// a trace line naming the record.
HRESULT CheckBuilt(const void* pOwner, const CWaveFormatEx& wfx, const char* pszWhich) {
    if (wfx.wFormatTag != 0) {
        return S_OK;
    }
    KV_TRACE("filter {} media type: no {} format record holds the engine's format", pOwner,
             pszWhich);
    return VFW_E_INVALIDMEDIATYPE;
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
        CComRef<IKvTracks> hold; // a reference of its own for the queries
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

HRESULT CPlaybackCore::AddSourceEntry(IKvTracks* pTracks, int bits, int rate, const void* pOwner) {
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
            (void)entry.m_wfx.SetIeeeFloat(static_cast<DWORD>(rate), static_cast<WORD>(channels));
        } else {
            (void)entry.m_wfx.SetPcm(static_cast<DWORD>(rate), static_cast<WORD>(bits),
                                     static_cast<WORD>(channels));
        }
        ThrowIfFailed(CheckBuilt(pOwner, entry.m_wfx, "track"));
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

HRESULT CPlaybackCore::CountTracks(bool countAll, int bits, DWORD samplesPerSec,
                                   const void* pOwner) {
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
    CWaveFormatEx wfxMix;
    if (static_cast<WORD>(bits) == 32) {
        (void)wfxMix.SetIeeeFloat(samplesPerSec, total);
    } else {
        (void)wfxMix.SetPcm(samplesPerSec, static_cast<WORD>(bits), total);
    }
    const HRESULT hr = CheckBuilt(pOwner, wfxMix, "mix");
    if (FAILED(hr)) {
        return hr;
    }
    m_wfxMix = wfxMix;
    return S_OK;
}

// Built into a record of its own: a format the builder refuses (one whose
// rate or frame size no record can hold) fails the setup and leaves the
// previous output format.
HRESULT CPlaybackCore::ChooseOutputFormat(const void* pOwner) {
    const DWORD outRate = m_wfxMix.nSamplesPerSec;
    const WORD size = m_wfxMix.wBitsPerSample;
    const SetupMath::OutputChoice out = SetupMath::ChooseOutput(
        size, m_wfxMix.nChannels, m_bWidestTrackChannels != FALSE, m_wMaxTrackChannels);
    CWaveFormatExtensible wfxOut;
    switch (out.kind) {
    case SetupMath::OutputKind::Pcm:
        (void)wfxOut.SetPcm(outRate, size, out.channels);
        break;
    case SetupMath::OutputKind::IeeeFloat:
        (void)wfxOut.SetIeeeFloat(outRate, out.channels);
        break;
    case SetupMath::OutputKind::ExtensiblePcm:
        (void)wfxOut.SetExtensiblePcm(outRate, size, out.channels, 0, 0);
        break;
    case SetupMath::OutputKind::ExtensibleIeeeFloat:
        (void)wfxOut.SetExtensibleIeeeFloat(outRate, 32, out.channels, 0, 0);
        break;
    }
    const HRESULT hr = CheckBuilt(pOwner, wfxOut, "output");
    if (FAILED(hr)) {
        return hr;
    }
    m_wfxOut = wfxOut;
    TraceOutputChoice(pOwner, out, outRate, size, m_bWidestTrackChannels != FALSE);
    return S_OK;
}

bool CPlaybackCore::IsDssPassThrough() const {
    return m_bPassThrough && IsDssExtension(m_szExtension);
}

bool CPlaybackCore::IsWmaPassThrough() const {
    return m_bPassThrough && IsWmaExtension(m_szExtension);
}

bool CPlaybackCore::ChoosePlayRange(IKvTracksReader* pControl, CRange& range) {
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
        if (!PlayMath::SelectionIsEmpty(range.llStart, range.llEnd)) {
            return false;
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
        if (IncludedTrack(entry.m_pSource, bStrict, &a, &b)) {
            PlayMath::WidenByExtent(range.llStart, range.llEnd, a, b);
        }
    }
    return false;
}

void CPlaybackCore::StartCutAt(bool bFromPosition, REFERENCE_TIME rtStart) {
    m_rtCutPosition = bFromPosition && rtStart > 0 ? rtStart : 0;
    m_llCutFrame = FillMath::StopFrame(m_rtCutPosition, m_wfxOut.nSamplesPerSec, false);
}

void CPlaybackCore::NumberReader(TrackEntry& entry) {
    ++m_dwReadersMade;
    entry.m_dwReaderSerial = m_dwReadersMade;
}

template <class Call>
HRESULT CPlaybackCore::RunEngineResult(Call call, const char* pszCall,
                                       const TrackEntry& entry) const {
    static_assert(std::is_same<decltype(call()), HRESULT>::value, "an engine call's HRESULT");
    DWORD dwException = 0;
    const HRESULT hr = KvGuardedEngineCall(
        [](void* pCall) -> HRESULT { return (*static_cast<Call*>(pCall))(); }, &call, &dwException);
    if (dwException != 0) {
        KV_TRACE("engine {} raised exception {}", pszCall, Kv::TraceHr(dwException));
    }
    if (FAILED(hr)) {
        KV_TRACE("engine {} failed {} at stream time {}, frame {}, reader #{}", pszCall,
                 Kv::TraceHr(hr), RelaxedLoad(m_rtStreamTime), m_llCutFrame,
                 entry.m_dwReaderSerial);
    }
    return hr;
}

// For each entry: a new work buffer, a reader if it has none, then the
// reader's range, option and start. The work buffer holds one second of the
// entry's data, or the coded sample size in pass-through if that is larger,
// and never less than the negotiated sample asks of the entry, so that a
// fill's request fits whole.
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
            HRESULT hr = RunEngineResult(
                [&] { return entry.m_pSource->CreateReader(&entry.m_pReader, m_nReaderMode); },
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
        ThrowIfFailed(RunEngineResult([&] { return entry.m_pReader->SetRange(&llStart, &llEnd); },
                                      "IKvAudioReader::SetRange", entry));
        ThrowIfFailed(RunEngineResult(
            [&] { return entry.m_pReader->SetReaderOption(pControl->GetReaderParameter()); },
            "IKvAudioReader::SetReaderOption", entry));
        ThrowIfFailed(RunEngineResult([&] { return entry.m_pReader->Start(); },
                                      "IKvAudioReader::Start", entry));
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
            RunEngineResult([&] { return entry.m_pReader->Stop(); }, "IKvAudioReader::Stop", entry);
        } catch (...) {
        }
        entry.m_pReader->Release();
        entry.m_pReader = nullptr;
        entry.m_bStarted = FALSE;
    }
}

// The fill proper. The caller holds the stream lock and catches what is
// raised. The steps:
//  1. The sample's frames are counted. A playback rate below 1 scales them
//     down.
//  2. Each entry asks for those frames in its own format, within its work
//     buffer and the sample. One entry laid out as the output reads
//     straight into the sample. Every other entry reads into its work
//     buffer, silenced first.
//  3. The read that reaches the stop position asks only for the bytes up to
//     it and sets m_bLastBuffer. A later read asks for nothing. A short read
//     clears m_bLastBuffer, so that the rest is asked for again.
//  4. In pass-through the reader's amount counts the frames. A DSS block
//     that crosses the stop is trimmed. A read that is not continuous makes
//     the sample a discontinuity.
//  5. No bytes, or no whole frame outside DSS pass-through, is the end of
//     data.
//  6. The first entry's bytes go into the sample, unless they were read
//     there, and silence follows them. The bytes are written once, twice
//     only through a work buffer. A fill that ends without data silences
//     the whole sample instead.
//  7. The duration comes from the frames. The times are divided by the
//     seeking rate. The sync-point and discontinuity marks are set. Unless
//     the position is held, the stream time and the position advance.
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

    // One entry whose data is laid out as the output is read straight into
    // the sample: its bytes are then written once. Otherwise each entry
    // reads into its work buffer, silenced first, so that the first entry's
    // bytes up to the longest read are defined.
    const bool bDirect = m_Tracks.size() == 1 && SameLayout(m_Tracks[0].m_wfx, m_wfxOut);
    PlayMath::FillTally tally;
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
        if (bounds.rtStop != 0) {
            const bool bAtEnd = bounds.rtStop == bounds.rtDuration;
            const FillMath::StopCut cut =
                m_bPassThrough
                    ? FillMath::CutAtStop(bounds.rtStop, m_rtCutPosition, request, entryAlign, out,
                                          bAtEnd)
                    : FillMath::CutAtStopFrame(
                          m_stopFrame.Get(bounds.rtStop, m_wfxOut.nSamplesPerSec, bAtEnd),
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
        ThrowIfFailed(RunEngineResult(
            [&] { return entry.m_pReader->Read(pTarget, request, &cbRead, &amount); },
            "IKvAudioReader::Read", entry));
        CheckRead(request, cbRead, amount);
        if (m_bLastBuffer && static_cast<DWORD>(std::ceil(amount)) < request) {
            m_bLastBuffer = FALSE;
        }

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
        }
        tally.Add(cbRead, PlayMath::CountRead(m_bPassThrough != FALSE, cbRead, amount, entryAlign));
    }

    if (tally.EndOfData(bDss)) {
        return S_FALSE;
    }
    const DWORD len = tally.cbLongest;

    // len is at most the request, which fits the sample.
    if (!bDirect) {
        std::memcpy(pData, m_Tracks[0].m_pBuffer, len);
    }
    if (len < size) {
        std::memset(pData + len, FillMath::SilenceByte(m_wfxOut.wBitsPerSample), size - len);
    }
    ThrowIfFailed(target.SetDataLength(len));

    m_rtSampleDuration = FillMath::SampleDuration(tally.maxFramesD, out);
    const REFERENCE_TIME rtStreamTime = RelaxedLoad(m_rtStreamTime);
    const FillMath::Stamps stamps =
        FillMath::StampSample(rtStreamTime, m_rtSampleDuration, bounds.dRate);
    m_dStampRate = FillMath::StampRate(bounds.dRate);
    ThrowIfFailed(target.SetTimes(stamps.rtStart, stamps.rtStop));

    // The extension is looked at only in pass-through, where it matters.
    const bool bPlainDss =
        m_bPassThrough && !IsWmaExtension(m_szExtension) && !bDiscontinuity && rtStreamTime != 0;
    ThrowIfFailed(target.SetSyncPoint(!bPlainDss));
    if (bDiscontinuity || rtStreamTime == 0) {
        ThrowIfFailed(target.SetDiscontinuity());
        m_bDiscontinuity = FALSE;
    }

    // Held at the 64-bit limit: a hostile start near it must not wrap.
    if (!RelaxedLoad(m_bHoldPosition)) {
        RelaxedStore(m_rtStreamTime, FillMath::AddSaturate(rtStreamTime, m_rtSampleDuration));
        RelaxedStore(m_rtPosition, FillMath::AddSaturate(m_rtPosition, m_rtSampleDuration));
        m_rtCutPosition = FillMath::AddSaturate(m_rtCutPosition, m_rtSampleDuration);
        m_llCutFrame = FillMath::AddSaturate(m_llCutFrame, int64_t(tally.maxFrames));
    }
    return S_OK;
}

} // namespace Kv
