#include "mf/kv_media_stream.h"

#include "core/extension.h"
#include "core/profile_reader.h"
#include "core/source_format.h"
#include "engine/engine_call.h"
#include "mf/kv_media_source.h"
#include "platform/relaxed.h"
#include "core/math/fill_math.h"
#include "core/math/play_math.h"
#include "core/math/setup_math.h"
#include "core/math/split_math.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

// The fill's view of the stream's sample buffer: what the fill sets is kept
// for the pieces.
class CKvMediaStream::CSampleTarget : public Kv::IFillTarget {
public:
    explicit CSampleTarget(std::vector<BYTE>& buffer) : m_buffer(buffer) {}
    BYTE* Buffer() override { return m_buffer.data(); }
    DWORD BufferSize() override { return static_cast<DWORD>(m_buffer.size()); }
    HRESULT SetDataLength(DWORD cbData) override {
        m_cbData = cbData;
        return S_OK;
    }
    HRESULT SetTimes(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) override {
        m_rtStart = rtStart;
        m_rtStop = rtStop;
        return S_OK;
    }
    HRESULT SetSyncPoint(bool bSyncPoint) override {
        m_bSyncPoint = bSyncPoint;
        return S_OK;
    }
    HRESULT SetDiscontinuity() override {
        m_bDiscontinuity = true;
        return S_OK;
    }

    std::vector<BYTE>& m_buffer;
    DWORD m_cbData = 0;
    REFERENCE_TIME m_rtStart = 0;
    REFERENCE_TIME m_rtStop = 0;
    bool m_bSyncPoint = false;
    bool m_bDiscontinuity = false;
};

CKvMediaStream::CKvMediaStream(CKvMediaSource* pSource, HRESULT* phr)
    : CUnknown(TEXT("Korvane Tracks Media Source stream"), nullptr), m_pSource(pSource) {
    const HRESULT hr = MFCreateEventQueue(&m_pEvents);
    if (FAILED(hr) && phr != nullptr) {
        *phr = hr;
    }
}

CKvMediaStream::~CKvMediaStream() {
    DropRequestsLocked();
    if (m_pEvents) {
        m_pEvents->Shutdown();
    }
}

STDMETHODIMP CKvMediaStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IMFMediaStream) || IsEqualIID(riid, IID_IMFMediaEventGenerator)) {
        return GetInterface(static_cast<IMFMediaStream*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

void CKvMediaStream::DropRequests() {
    CAutoLock lock(&m_csStream);
    DropRequestsLocked();
}

void CKvMediaStream::DropRequestsLocked() {
    for (IUnknown* pToken : m_requests) {
        if (pToken != nullptr) {
            pToken->Release();
        }
    }
    m_requests.clear();
}

void CKvMediaStream::SetSourceState(SourceState state, bool bActive, bool bNewRun) {
    CAutoLock lock(&m_csStream);
    m_sourceState = state;
    m_bActive = bActive;
    if (bNewRun || state == SourceState::Stopped) {
        m_bEndOfStream = false;
    }
    if (state == SourceState::Stopped) {
        DropRequestsLocked();
    }
}

bool CKvMediaStream::IsActive() {
    CAutoLock lock(&m_csStream);
    return m_bActive;
}

// From the source's Shutdown and its destruction: the stream forgets it.
void CKvMediaStream::Shutdown() {
    {
        CAutoLock lock(&m_csStream);
        m_bShutdown = true;
        DropRequestsLocked();
        m_pSource = nullptr;
    }
    if (m_pEvents) {
        m_pEvents->Shutdown();
    }
}

REFERENCE_TIME CKvMediaStream::NextSampleTime() {
    if (!m_pieces.empty()) {
        LONGLONG rt = 0;
        if (SUCCEEDED(m_pieces.front()->GetSampleTime(&rt))) {
            return rt;
        }
    }
    return FillMath::AddSaturate(RelaxedLoad(m_rtStreamTime), m_rtTimeOffset);
}

void CKvMediaStream::SetPlaybackRate(float fRate) {
    RelaxedStore(m_fRate, fRate);
}

void CKvMediaStream::RequestStop() {
    RelaxedStore(m_bStopRequested, BOOL(TRUE));
}

// IMFMediaEventGenerator: the queue is taken under the lock and used
// outside it (GetEvent may block).
STDMETHODIMP CKvMediaStream::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
    CComRef<IMFMediaEventQueue> pQueue;
    {
        CAutoLock lock(&m_csStream);
        if (m_bShutdown) {
            return MF_E_SHUTDOWN;
        }
        m_pEvents->AddRef();
        *&pQueue = m_pEvents.Get();
    }
    return pQueue->GetEvent(dwFlags, ppEvent);
}

STDMETHODIMP CKvMediaStream::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
    CAutoLock lock(&m_csStream);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    return m_pEvents->BeginGetEvent(pCallback, punkState);
}

STDMETHODIMP CKvMediaStream::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
    CAutoLock lock(&m_csStream);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    return m_pEvents->EndGetEvent(pResult, ppEvent);
}

STDMETHODIMP CKvMediaStream::QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                        HRESULT hrStatus, const PROPVARIANT* pvValue) {
    CAutoLock lock(&m_csStream);
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    return m_pEvents->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

void CKvMediaStream::QueueStreamEvent(MediaEventType met, const PROPVARIANT* pvValue) {
    m_pEvents->QueueEventParamVar(met, GUID_NULL, S_OK, pvValue);
}

STDMETHODIMP CKvMediaStream::GetMediaSource(IMFMediaSource** ppMediaSource) {
    if (ppMediaSource == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csStream);
    *ppMediaSource = nullptr;
    if (m_bShutdown || m_pSource == nullptr) {
        return MF_E_SHUTDOWN;
    }
    *ppMediaSource = static_cast<IMFMediaSource*>(m_pSource);
    (*ppMediaSource)->AddRef();
    return S_OK;
}

STDMETHODIMP CKvMediaStream::GetStreamDescriptor(IMFStreamDescriptor** ppStreamDescriptor) {
    if (ppStreamDescriptor == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csStream);
    *ppStreamDescriptor = nullptr;
    if (m_bShutdown) {
        return MF_E_SHUTDOWN;
    }
    if (!m_pSD) {
        return MF_E_NOT_INITIALIZED;
    }
    *ppStreamDescriptor = m_pSD.Get();
    m_pSD->AddRef();
    return S_OK;
}

// A request is kept until it is answered, also while the source is paused;
// a stop drops it. After the stream's end, requests are refused until the
// next start.
STDMETHODIMP CKvMediaStream::RequestSample(IUnknown* pToken) {
    CAutoLock lock(&m_csStream);
    if (m_bShutdown || m_pSource == nullptr) {
        return MF_E_SHUTDOWN;
    }
    if (m_sourceState == SourceState::Stopped) {
        return MF_E_MEDIA_SOURCE_WRONGSTATE;
    }
    if (!m_bActive) {
        return MF_E_INVALIDREQUEST;
    }
    if (m_bEndOfStream) {
        return MF_E_END_OF_STREAM;
    }
    try {
        m_requests.push_back(pToken);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (pToken != nullptr) {
        pToken->AddRef();
    }
    if (m_sourceState == SourceState::Started) {
        m_pSource->PostServe();
    }
    return S_OK;
}

// The coded type: the reader's own subtype, sample size and format bytes,
// with the audio attributes of a wave format when the block is one.
HRESULT CKvMediaStream::BuildMediaType(IKvTracks* pTracks, IMFMediaType** ppType) {
    CComRef<IMFMediaType> pType;
    HRESULT hr = MFCreateMediaType(&pType);
    if (FAILED(hr)) {
        return hr;
    }
    if (!m_bPassThrough) {
        const UINT32 cb =
            m_wfxOut.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? sizeof(m_wfxOut) : sizeof(WAVEFORMATEX);
        hr = MFInitMediaTypeFromWaveFormatEx(pType.Get(),
                                             reinterpret_cast<const WAVEFORMATEX*>(&m_wfxOut), cb);
        if (FAILED(hr)) {
            return hr;
        }
        *ppType = pType.Get();
        pType->AddRef();
        return S_OK;
    }
    if (IsWmaExtension(m_szExtension)) {
        m_nReaderMode = KV_READER_MODE_WMA;
    }
    CComRef<IKvAudioReader> pReader;
    hr = EngineResult(pTracks->CreateReader(&pReader, m_nReaderMode), "IKvTracks::CreateReader");
    if (FAILED(hr)) {
        return hr;
    }
    AM_MEDIA_TYPE coded;
    std::memset(&coded, 0, sizeof(coded));
    coded.bFixedSizeSamples = TRUE;
    coded.lSampleSize = 1;
    EngineResult(pReader->GetFormat(&coded, nullptr), "IKvAudioReader::GetFormat");
    const bool bWellFormed = (coded.cbFormat == 0) == (coded.pbFormat == nullptr);
    if (bWellFormed && IsEqualGUID(coded.formattype, FORMAT_WaveFormatEx) &&
        coded.cbFormat >= sizeof(WAVEFORMATEX)) {
        hr = MFInitMediaTypeFromWaveFormatEx(
            pType.Get(), reinterpret_cast<const WAVEFORMATEX*>(coded.pbFormat), coded.cbFormat);
    } else {
        hr = pType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    }
    if (SUCCEEDED(hr) && bWellFormed) {
        hr = pType->SetGUID(MF_MT_SUBTYPE, coded.subtype);
    }
    if (SUCCEEDED(hr) && bWellFormed && coded.cbFormat != 0) {
        hr = pType->SetBlob(MF_MT_USER_DATA, coded.pbFormat, coded.cbFormat);
    }
    if (SUCCEEDED(hr) && bWellFormed) {
        hr = pType->SetUINT32(MF_MT_SAMPLE_SIZE, coded.lSampleSize);
        m_cbCodedSample = coded.lSampleSize;
    }
    if (SUCCEEDED(hr) && bWellFormed) {
        hr = pType->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, coded.bFixedSizeSamples ? 1 : 0);
    }
    if (coded.pbFormat != nullptr) {
        CoTaskMemFree(coded.pbFormat);
    }
    if (coded.pUnk != nullptr) {
        coded.pUnk->Release();
    }
    if (!bWellFormed) {
        return MF_E_INVALIDMEDIATYPE;
    }
    if (FAILED(hr)) {
        return hr;
    }
    *ppType = pType.Get();
    pType->AddRef();
    return S_OK;
}

// The filter's setup, once: the engine's format and length, one entry, the
// counted channels and the output format; then the sample size the
// filter's allocator would be asked for, and the stream descriptor with the
// one media type.
HRESULT CKvMediaStream::Describe(IKvTracks* pTracks, IKvTracksReader* pControl, LONG lBufferMs,
                                 bool bBufferSet) {
    try {
        int bits = 0;
        int rate = 0;
        Kv::ReadSourceFormat(pTracks, pControl, m_bPassThrough, bits, rate, m_bWidestTrackChannels);
        ReleaseAllEntries();
        ThrowIfFailed(AddSourceEntry(pTracks, bits, rate, m_pSource));
        LONGLONG frames = 0;
        ThrowIfFailed(EngineResult(pTracks->GetLength(&frames), "IKvTracks::GetLength"));
        m_rtDuration = SetupMath::DurationOf(frames, static_cast<uint32_t>(rate));
        const bool countAll =
            pControl->GetPlayFromPosition() != 0 || pControl->GetPlaySelection() == 0;
        ThrowIfFailed(CountTracks(countAll, bits, static_cast<DWORD>(rate), m_pSource));
        if (m_bPassThrough) {
            EngineResult(pTracks->GetSourceExtension(m_szExtension, sizeof(m_szExtension)),
                         "IKvTracks::GetSourceExtension");
            m_szExtension[sizeof(m_szExtension) - 1] = '\0';
        }
        ThrowIfFailed(ChooseOutputFormat(m_pSource));

        CComRef<IMFMediaType> pType;
        ThrowIfFailed(BuildMediaType(pTracks, &pType));
        const LONG cbSample =
            bBufferSet
                ? SetupMath::BufferBytesForDuration(lBufferMs, m_wfxOut.nBlockAlign,
                                                    m_wfxOut.nSamplesPerSec)
                : SetupMath::DefaultBufferBytes(m_wfxOut.nBlockAlign, m_wfxOut.nSamplesPerSec,
                                                m_bPassThrough ? m_cbCodedSample : 0);
        if (cbSample <= 0) {
            ThrowIfFailed(MF_E_INVALIDMEDIATYPE);
        }
        m_cbSample = static_cast<DWORD>(cbSample);
        m_fill.assign(m_cbSample, 0);

        IMFMediaType* apTypes[1] = {pType.Get()};
        CComRef<IMFStreamDescriptor> pSD;
        ThrowIfFailed(MFCreateStreamDescriptor(0, 1, apTypes, &pSD));
        CComRef<IMFMediaTypeHandler> pHandler;
        ThrowIfFailed(pSD->GetMediaTypeHandler(&pHandler));
        ThrowIfFailed(pHandler->SetCurrentMediaType(pType.Get()));
        CAutoLock lock(&m_csStream);
        pSD->AddRef();
        *&m_pSD = pSD.Get();
        return S_OK;
    }
    KV_CATCH_RETURN()
}

// One run's preparation, as the pin's start of play: the position is the
// start, the cut at the stop afresh, the play range, every entry's work
// buffer and started reader, stream time 0; a WMA reader is told its
// downstream is plain; a DSS run from past the beginning starts with a
// discontinuity; the stop request and the position hold are cleared. A
// failure is kept and reported by the first fill.
void CKvMediaStream::StartRun(IKvTracksReader* pControl, REFERENCE_TIME rtStart,
                              REFERENCE_TIME rtStop) {
    m_pieces.clear();
    m_rtRunStop = rtStop;
    RelaxedStore(m_rtPosition, rtStart);
    m_bLastBuffer = FALSE;
    m_rtTimeOffset = 0;
    HRESULT hr = S_OK;
    try {
        Kv::CRange range;
        StartCutAt(ChoosePlayRange(pControl, range), rtStart);
        StartEntries(pControl, range, m_cbCodedSample,
                     PlayMath::SampleFrames(m_cbSample, m_wfxOut.nBlockAlign));
        if (!m_Tracks.empty() && range.llStart > 0) {
            m_rtTimeOffset = SetupMath::DurationOf(range.llStart, m_Tracks[0].m_wfx.nSamplesPerSec);
        }
        RelaxedStore(m_rtStreamTime, REFERENCE_TIME(0));
        if (IsWmaPassThrough() && !m_Tracks.empty() && m_Tracks[0].m_pReader != nullptr) {
            // Not looked at, however it comes, as the pin does not.
            try {
                EngineResult(m_Tracks[0].m_pReader->SetPlainDownstream(TRUE),
                             "IKvAudioReader::SetPlainDownstream");
            } catch (...) {
            }
        }
        if (m_rtPosition > 0 && IsDssPassThrough()) {
            m_bDiscontinuity = TRUE;
        }
        RelaxedStore(m_bStopRequested, BOOL(FALSE));
        RelaxedStore(m_cStoppedFills, 0);
        RelaxedStore(m_bHoldPosition, BOOL(FALSE));
    } catch (...) {
        hr = ResultFromCaughtException();
    }
    m_hrStartPlay = hr;
    // An end of the run before, reached after the start was asked for, is
    // not this run's.
    CAutoLock lock(&m_csStream);
    m_bEndOfStream = false;
}

// The pool goes too: a sample still lent out lives on with its consumer,
// and no request's token is kept past the run.
void CKvMediaStream::StopRun() {
    m_pieces.clear();
    m_pool.clear();
    m_iPoolNext = 0;
}

namespace {

// The references an object has now. Exact for the pool's question: when it
// answers 1 (2 for a buffer its sample also holds), no one else holds the
// object and so no one can add a reference to it.
ULONG RefsOf(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

// Whether a pooled sample is free: only the pool holds it, and its one
// buffer is still the pool's, held by the pool and the sample alone.
bool IsFree(IMFSample* pSample, IMFMediaBuffer* pBuffer) {
    if (RefsOf(pSample) != 1 || RefsOf(pBuffer) != 2) {
        return false;
    }
    DWORD cBuffers = 0;
    if (FAILED(pSample->GetBufferCount(&cBuffers)) || cBuffers != 1) {
        return false;
    }
    CComRef<IMFMediaBuffer> pFirst;
    return SUCCEEDED(pSample->GetBufferByIndex(0, &pFirst)) && pFirst.Get() == pBuffer;
}

HRESULT NewSample(DWORD cb, CComRef<IMFSample>& pSample, CComRef<IMFMediaBuffer>& pBuffer) {
    HRESULT hr = MFCreateMemoryBuffer(cb, &pBuffer);
    if (SUCCEEDED(hr)) {
        hr = MFCreateSample(&pSample);
    }
    if (SUCCEEDED(hr)) {
        hr = pSample->AddBuffer(pBuffer.Get());
    }
    return hr;
}

} // namespace

HRESULT CKvMediaStream::TakeSample(DWORD cb, IMFSample** ppSample, IMFMediaBuffer** ppBuffer) {
    const size_t n = m_pool.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (m_iPoolNext + k) % n;
        PooledSample& entry = m_pool[i];
        DWORD cbMax = 0;
        if (RefsOf(entry.pSample.Get()) != 1 || FAILED(entry.pBuffer->GetMaxLength(&cbMax)) ||
            cbMax < cb) {
            continue; // lent out
        }
        if (!IsFree(entry.pSample.Get(), entry.pBuffer.Get())) {
            // The consumer kept the buffer or changed the sample's buffers:
            // the entry is theirs now, made afresh below.
            m_pool.erase(m_pool.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
        m_iPoolNext = i + 1;
        // What the last run left on the sample: the request's token and a
        // discontinuity; any other attribute a consumer set goes too.
        IMFSample* pSample = entry.pSample.Get();
        pSample->DeleteItem(MFSampleExtension_Token);
        pSample->DeleteItem(MFSampleExtension_Discontinuity);
        UINT32 cItems = 0;
        if (SUCCEEDED(pSample->GetCount(&cItems)) && cItems > 1) {
            pSample->DeleteAllItems();
        }
        pSample->SetSampleFlags(0);
        HRESULT hr = entry.pSample.CopyTo(ppSample);
        if (SUCCEEDED(hr)) {
            hr = entry.pBuffer.CopyTo(ppBuffer);
        }
        return hr;
    }
    // Every pooled buffer holds the longest piece, so any piece fits any
    // pooled sample.
    const DWORD cbPooled = std::max(cb, PieceCapacity());
    CComRef<IMFSample> pSample;
    CComRef<IMFMediaBuffer> pBuffer;
    const bool bPooled = m_pool.size() < kPoolMax;
    HRESULT hr = NewSample(bPooled ? cbPooled : cb, pSample, pBuffer);
    if (FAILED(hr)) {
        return hr;
    }
    if (bPooled) {
        try {
            m_pool.push_back(PooledSample{pSample, pBuffer});
            while (m_pool.size() < kPoolStart) {
                PooledSample spare;
                hr = NewSample(cbPooled, spare.pSample, spare.pBuffer);
                if (FAILED(hr)) {
                    return hr;
                }
                m_pool.push_back(std::move(spare));
            }
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    *ppSample = pSample.Detach();
    *ppBuffer = pBuffer.Detach();
    return S_OK;
}

DWORD CKvMediaStream::PieceCapacity() const {
    if (m_bPassThrough) {
        return m_cbSample;
    }
    const uint64_t chunkBytes =
        uint64_t(SplitMath::ChunkFrames(m_wfxOut.nSamplesPerSec)) * m_wfxOut.nBlockAlign;
    return static_cast<DWORD>(std::min<uint64_t>(m_cbSample, chunkBytes));
}

HRESULT CKvMediaStream::MakeSample(const BYTE* pData, DWORD cb, REFERENCE_TIME rtStart,
                                   REFERENCE_TIME rtStop, bool bSyncPoint, bool bDiscontinuity) {
    CComRef<IMFSample> pSample;
    CComRef<IMFMediaBuffer> pBuffer;
    HRESULT hr = TakeSample(cb, &pSample, &pBuffer);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* p = nullptr;
    hr = pBuffer->Lock(&p, nullptr, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    std::memcpy(p, pData, cb);
    pBuffer->Unlock();
    hr = pBuffer->SetCurrentLength(cb);
    if (SUCCEEDED(hr)) {
        hr = pSample->SetSampleTime(FillMath::AddSaturate(rtStart, m_rtTimeOffset));
    }
    if (SUCCEEDED(hr)) {
        hr = pSample->SetSampleDuration(FillMath::SubSaturate(rtStop, rtStart));
    }
    if (SUCCEEDED(hr)) {
        hr = pSample->SetUINT32(MFSampleExtension_CleanPoint, bSyncPoint ? 1 : 0);
    }
    if (SUCCEEDED(hr) && bDiscontinuity) {
        hr = pSample->SetUINT32(MFSampleExtension_Discontinuity, 1);
    }
    if (FAILED(hr)) {
        return hr;
    }
    try {
        m_pieces.emplace_back();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    pSample->AddRef();
    *&m_pieces.back() = pSample.Get();
    return S_OK;
}

// The pin's delivery of a filled sample: coded pass-through (and WMA once a
// profile is set) whole; uncompressed output of at most a sixteenth of a
// second whole; longer samples in the pieces of the split, each stamped
// from the end of the one before to the sample's start plus the pieces'
// whole frames so far, a sync point when the sample was, the discontinuity
// on the first piece only.
HRESULT CKvMediaStream::MakePieces(const BYTE* pData, DWORD cbData, REFERENCE_TIME rtStart,
                                   REFERENCE_TIME rtStop, bool bSyncPoint, bool bDiscontinuity) {
    const DWORD blockAlign = m_wfxOut.nBlockAlign;
    const DWORD samplesPerSec = m_wfxOut.nSamplesPerSec;
    const uint32_t chunk = SplitMath::ChunkFrames(samplesPerSec);
    const uint32_t frames = blockAlign == 0 ? 0 : cbData / blockAlign;
    if ((m_bPassThrough && (!IsWmaExtension(m_szExtension) || !m_bSplitWma)) || frames <= chunk) {
        return MakeSample(pData, cbData, rtStart, rtStop, bSyncPoint, bDiscontinuity);
    }
    REFERENCE_TIME tStart = rtStart;
    REFERENCE_TIME rtPieces = 0; // unscaled
    DWORD off = 0;
    while (off < cbData) {
        DWORD n = SplitMath::NextPieceBytes(cbData - off, chunk, blockAlign);
        if (n > m_cbSample) {
            n = m_cbSample; // a piece's sample holds no more than the filter's
        }
        rtPieces += SplitMath::PieceDuration(n, blockAlign, samplesPerSec);
        const REFERENCE_TIME tEnd = SplitMath::PieceStop(rtStart, rtPieces, m_dStampRate);
        const HRESULT hr =
            MakeSample(pData + off, n, tStart, tEnd, bSyncPoint, bDiscontinuity && off == 0);
        if (FAILED(hr)) {
            return hr;
        }
        tStart = tEnd;
        off += n;
    }
    return S_OK;
}

// The next piece, filling a new sample when none is left. The rate the
// stamps are divided by is 1: Media Foundation's times are positions, the
// presentation clock applies the rate.
HRESULT CKvMediaStream::NextSample(IMFSample** ppSample) {
    if (m_pieces.empty()) {
        CSampleTarget target(m_fill);
        const Kv::FillBounds bounds{m_rtRunStop, m_rtDuration, 1.0};
        const HRESULT hr = Fill(target, bounds);
        if (hr != S_OK) {
            return FAILED(hr) ? hr : S_FALSE;
        }
        const HRESULT hrPieces =
            MakePieces(m_fill.data(), target.m_cbData, target.m_rtStart, target.m_rtStop,
                       target.m_bSyncPoint, target.m_bDiscontinuity);
        if (FAILED(hrPieces)) {
            m_pieces.clear();
            return hrPieces;
        }
    }
    *ppSample = m_pieces.front().Get();
    (*ppSample)->AddRef();
    m_pieces.pop_front();
    return S_OK;
}

// Each request in turn while the source is started: a sample with the
// request's token, or at the end of the stream the source's
// MEEndOfPresentation and MEEndOfStream (on the request after the last
// sample, as Wine's session waits for), or on a failure the source's
// MEError and the end of the run. Requests that come after the end are
// refused by RequestSample; those still queued are dropped.
//
// The end of the presentation is queued before the stream's end: the two
// queues are read by separate callbacks, and Wine's session, which ends
// when its sink has taken the stream's end, never ends if the source's
// event comes after that.
void CKvMediaStream::ServeRequests() {
    for (;;) {
        IUnknown* pToken = nullptr;
        {
            CAutoLock lock(&m_csStream);
            if (m_bShutdown || m_sourceState != SourceState::Started || m_requests.empty() ||
                m_bEndOfStream) {
                return;
            }
            pToken = m_requests.front();
            m_requests.pop_front();
        }
        CComRef<IUnknown> token;
        *&token = pToken; // the queue's reference, now ours
        CComRef<IMFSample> pSample;
        const HRESULT hr = NextSample(&pSample);
        if (hr == S_OK) {
            if (pToken != nullptr) {
                pSample->SetUnknown(MFSampleExtension_Token, pToken);
            }
            PROPVARIANT var;
            PropVariantInit(&var);
            var.vt = VT_UNKNOWN;
            var.punkVal = pSample.Get();
            m_pEvents->QueueEventParamVar(MEMediaSample, GUID_NULL, S_OK, &var);
            continue;
        }
        // The work queue's item holds the source: it lives while this runs.
        CKvMediaSource* pSource = nullptr;
        {
            CAutoLock lock(&m_csStream);
            m_bEndOfStream = true;
            DropRequestsLocked();
            pSource = m_pSource;
        }
        if (pSource == nullptr) {
            return;
        }
        if (FAILED(hr)) {
            pSource->QueueError(hr);
        } else {
            pSource->QueueEndOfPresentation();
            m_pEvents->QueueEventParamVar(MEEndOfStream, GUID_NULL, S_OK, nullptr);
        }
        return;
    }
}

HRESULT CKvMediaStream::SetCodecProfileWorker(void* pProfile) {
    if (!Kv::IsWmaProfileMode(IsWmaPassThrough(), m_nReaderMode, m_Tracks)) {
        return E_NOTIMPL;
    }
    try {
        TrackEntry& entry = m_Tracks[0];
        if (entry.m_pReader != nullptr) {
            // The old reader goes, and with it its start.
            entry.m_bStarted = FALSE;
        }
        const HRESULT hr = Kv::RenewProfileReader(entry, m_nReaderMode);
        if (FAILED(hr)) {
            return hr;
        }
        NumberReader(entry);
        m_bSplitWma = false;
        return EngineResult(entry.m_pReader->GetFormat(nullptr, pProfile),
                            "IKvAudioReader::GetFormat");
    }
    KV_CATCH_RETURN()
}

HRESULT CKvMediaStream::GetCodecProfileWorker(void* pOut, void* pParam) {
    if (!Kv::IsWmaProfileMode(IsWmaPassThrough(), m_nReaderMode, m_Tracks)) {
        return E_NOTIMPL;
    }
    IKvAudioReader* pReader = m_Tracks[0].m_pReader;
    if (pReader == nullptr) {
        return MF_E_INVALIDREQUEST;
    }
    try {
        return EngineResult(pReader->GetProfile(pOut, pParam), "IKvAudioReader::GetProfile");
    }
    KV_CATCH_RETURN()
}
