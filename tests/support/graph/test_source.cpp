/*
 * Implements a PCM source whose output can be predicted byte for byte. While connecting, the
 * stream offers its single format and sizes the buffers. On the worker, OnThreadStartPlay turns
 * the seeking times into a byte range and FillBuffer consumes it until nothing is left. A seek
 * goes through Restart, so new positions take effect only with a new run. m_csStream guards the
 * run state shared by both sides, and the seek log has its own mutex.
 */
#include "support/graph/test_source.h"
#include "support/units.h"

#include <algorithm>

const GUID CLSID_KvTestSource = {
    0x6a1f3e52, 0x8c4d, 0x4b7a, {0xb2, 0xe1, 0x0d, 0x9c, 0x5f, 0x4a, 0x3b, 0x21}};

CTestStream::CTestStream(HRESULT* phr, CTestSource* pSource, const TestSourceConfig& config)
    : CSourceStream(TEXT("test stream"), phr, pSource, L"Out"),
      CSourceSeeking(TEXT("test stream seeking"), static_cast<IPin*>(this), phr, &m_csStream),
      m_config(config), m_wfx() {
    m_wfx.wFormatTag = WAVE_FORMAT_PCM;
    m_wfx.nChannels = config.nChannels;
    m_wfx.nSamplesPerSec = config.nSamplesPerSec;
    m_wfx.wBitsPerSample = config.wBitsPerSample;
    m_wfx.nBlockAlign = static_cast<WORD>(config.nChannels * config.wBitsPerSample / 8);
    m_wfx.nAvgBytesPerSec = m_wfx.nSamplesPerSec * m_wfx.nBlockAlign;
    m_wfx.cbSize = 0;
    // Must follow the m_wfx assignments, because BytesToTime divides by nAvgBytesPerSec. The
    // default 8000 bytes at 16000 bytes per second give 5,000,000 units, half a second.
    m_rtDuration = m_rtStop = BytesToTime(config.cbLength);
}

STDMETHODIMP CTestStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_IMediaSeeking) {
        return CSourceSeeking::NonDelegatingQueryInterface(riid, ppv);
    }
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// The index is compared with a count that restarts in each run, so the failure repeats after a
// seek. The initial -1 matches no fill.
void CTestStream::FailFillAt(int iFill, HRESULT hr) {
    CAutoLock lock(&m_csStream);
    m_iFailFill = iFill;
    m_hrFailFill = hr;
}

void CTestStream::FailThreadCreate(HRESULT hr) {
    CAutoLock lock(&m_csStream);
    m_hrThreadCreate = hr;
}

std::vector<std::string> CTestStream::SeekLog() {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_seekLog;
}

void CTestStream::Log(const char* pszWhat) {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_seekLog.push_back(pszWhat);
}

REFERENCE_TIME CTestStream::BytesToTime(LONGLONG cb) const {
    return cb * kUnitsPerSecond / m_wfx.nAvgBytesPerSec;
}

HRESULT CTestStream::GetMediaType(CMediaType* pmt) {
    AM_MEDIA_TYPE amt = {};
    HRESULT hr = CreateAudioMediaType(&m_wfx, &amt, TRUE);
    if (FAILED(hr)) {
        return hr;
    }
    *pmt = amt;
    // CreateAudioMediaType allocated a format block for amt, which has to be freed here.
    FreeMediaType(amt);
    return S_OK;
}

HRESULT CTestStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    // Only raises the values passed in, so a larger request from downstream survives.
    pprop->cBuffers = std::max(pprop->cBuffers, m_config.cBuffers);
    pprop->cbBuffer = std::max(pprop->cbBuffer, m_config.cbSample);
    ALLOCATOR_PROPERTIES actual = {};
    HRESULT hr = pAlloc->SetProperties(pprop, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // SetProperties can succeed with smaller buffers than requested, so the size actually granted
    // decides.
    return actual.cbBuffer < m_config.cbSample ? E_FAIL : S_OK;
}

// Positions in 100 ns to bytes of whole frames, without overflow for the
// largest positions (the stop defaults to "no end").
static LONGLONG TimeToBytes(REFERENCE_TIME rt, const WAVEFORMATEX& wfx) {
    if (rt <= 0) {
        return 0;
    }
    LONGLONG llFrames = rt / kUnitsPerSecond * wfx.nSamplesPerSec +
                        rt % kUnitsPerSecond * wfx.nSamplesPerSec / kUnitsPerSecond;
    return llFrames * wfx.nBlockAlign;
}

HRESULT CTestStream::OnThreadStartPlay() {
    ++m_cStartPlays;
    CAutoLock lock(&m_csStream);
    // Clamping lets a start beyond the data produce an empty run: position equals end and the
    // first FillBuffer returns S_FALSE.
    m_llPosition = std::min(TimeToBytes(m_rtStart, m_wfx), m_config.cbLength);
    m_llEnd = std::min(TimeToBytes(m_rtStop, m_wfx), m_config.cbLength);
    m_llDelivered = 0;
    m_iFill = 0;
    return S_OK;
}

HRESULT CTestStream::FillBuffer(IMediaSample* pSample) {
    CAutoLock lock(&m_csStream);
    // Counted before any exit, so failed and end-of-stream calls also use up an index.
    const int iFill = m_iFill++;
    if (iFill == m_iFailFill) {
        return m_hrFailFill;
    }
    LONGLONG cbLeft = m_llEnd - m_llPosition;
    if (cbLeft <= 0) {
        return S_FALSE;
    }
    BYTE* pData = NULL;
    HRESULT hr = pSample->GetPointer(&pData);
    if (FAILED(hr)) {
        return hr;
    }
    LONG cb = static_cast<LONG>(
        std::min<LONGLONG>(std::min<LONGLONG>(m_config.cbSample, pSample->GetSize()), cbLeft));
    for (LONG i = 0; i < cb; ++i) {
        // The value follows the stream position, not the buffer index: a run starting at byte 3200
        // begins with 3200 % 251 = 188.
        pData[i] = RampByte(m_llPosition + i);
    }
    pSample->SetActualDataLength(cb);
    // Both times come from running byte totals, so each stop equals the next start and rounding
    // does not accumulate. By default the second sample runs from 1,000,000 to 2,000,000.
    REFERENCE_TIME tStart = BytesToTime(m_llDelivered);
    REFERENCE_TIME tStop = BytesToTime(m_llDelivered + cb);
    pSample->SetTime(&tStart, &tStop);
    pSample->SetSyncPoint(TRUE);
    pSample->SetDiscontinuity(iFill == 0);
    m_llPosition += cb;
    m_llDelivered += cb;
    return S_OK;
}

HRESULT CTestStream::OnThreadCreate() {
    ++m_cThreadCreates;
    CAutoLock lock(&m_csStream);
    return m_hrThreadCreate;
}

HRESULT CTestStream::OnThreadDestroy() {
    ++m_cThreadDestroys;
    return S_OK;
}

// Flush first so that a worker blocked in delivery is released, then stop
// the run and start a new one, which begins with OnThreadStartPlay and so
// takes the new positions. Called without m_csStream; takes m_AccessLock,
// which the worker never takes.
void CTestStream::Restart() {
    if (!ThreadExists()) {
        return;
    }
    DeliverBeginFlush();
    // Both commands under the caller lock: a stop of the filter cannot come
    // between them, and after one the worker may be gone.
    CAutoLock lockCalls(&m_AccessLock);
    // The worker may have gone before the lock was obtained. The flush already begun must still be
    // ended.
    if (!ThreadExists()) {
        DeliverEndFlush();
        return;
    }
    // Stopping before the flush ends keeps the old run's samples from following it downstream.
    Stop();
    DeliverEndFlush();
    Run();
}

HRESULT CTestStream::ChangeStart() {
    Log("ChangeStart");
    Restart();
    return S_OK;
}

HRESULT CTestStream::ChangeStop() {
    Log("ChangeStop");
    Restart();
    return S_OK;
}

HRESULT CTestStream::ChangeRate() {
    Log("ChangeRate");
    {
        // The scope releases m_csStream before Restart, since the worker needs that lock in
        // FillBuffer to finish its run. A rejected rate falls back to 1.0 and leaves the current
        // run alone.
        CAutoLock lock(&m_csStream);
        if (m_dRateSeeking <= 0) {
            m_dRateSeeking = 1.0;
            return E_FAIL;
        }
    }
    Restart();
    return S_OK;
}

CTestSource* CTestSource::Create(const TestSourceConfig& config) {
    HRESULT hr = S_OK;
    CTestSource* pSource = new CTestSource(config, &hr);
    pSource->NonDelegatingAddRef();
    return pSource;
}

CTestSource::CTestSource(const TestSourceConfig& config, HRESULT* phr)
    : CSource(TEXT("test source"), NULL, CLSID_KvTestSource, phr), m_pStream(nullptr) {
    m_pStream = new CTestStream(phr, this, config);
}
