// CTestSource: a test source filter with one output pin, CTestStream, built
// on CSource, CSourceStream and CSourceSeeking the way the product's stream
// is (the seeking part owned by the pin's IPin, IID_IMediaSeeking routed to
// it, the stream lock shared with it).
//
// The stream offers one PCM type (TestSourceConfig) and plays a byte ramp:
// the byte at stream offset k is RampByte(k), so a lost, repeated or shifted
// byte shows. Each sample holds cbSample bytes (the last one less), stamped
// from stream time 0 at the start of each run (tStart, tStop in 100 ns from
// the bytes delivered in this run and nAvgBytesPerSec), a sync point, and a
// discontinuity on the first sample of a run. A run starts at m_rtStart
// (rounded down to whole frames) and ends at the smaller of m_rtStop and the
// length with S_FALSE (end of stream).
//
// Seeking: ChangeStart, ChangeStop and ChangeRate restart a running worker
// (DeliverBeginFlush, CMD_STOP, DeliverEndFlush, CMD_RUN) and append their
// names to SeekLog(); while stopped they only log.
//
// Hooks (set before the filter is paused): FailFillAt(n, hr) makes the n-th
// FillBuffer of a run (from 0) fail with hr; FailThreadCreate(hr) makes
// OnThreadCreate fail. Counters show how often each worker hook ran.
//
// Thread safety: the configuration setters before pausing; the counters and
// SeekLog from any thread.
#pragma once

#include "frame/frame.h"
#include "frame/sourceseeking.h"
#include "frame/sourcestream.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

inline BYTE RampByte(LONGLONG llOffset) {
    return static_cast<BYTE>(llOffset % 251);
}

struct TestSourceConfig {
    DWORD nSamplesPerSec = 8000;
    WORD nChannels = 1;
    WORD wBitsPerSample = 16;
    LONG cbSample = 1600;         // bytes per sample (a tenth of a second here)
    LONG cBuffers = 2;            // asked of the allocator
    LONGLONG cbLength = 1600 * 5; // bytes in the whole stream
};

class CTestSource;

class CTestStream : public CSourceStream, public CSourceSeeking {
public:
    CTestStream(HRESULT* phr, CTestSource* pSource, const TestSourceConfig& config);

    // IMediaSeeking is answered by the seeking part. Both parts' IUnknown
    // methods end on the pin's (the seeking part's owner is the pin's IPin).
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Hooks and observation.
    void FailFillAt(int iFill, HRESULT hr);
    void FailThreadCreate(HRESULT hr);
    int ThreadCreates() const { return m_cThreadCreates; }
    int ThreadDestroys() const { return m_cThreadDestroys; }
    int StartPlays() const { return m_cStartPlays; }
    std::vector<std::string> SeekLog();
    const WAVEFORMATEX& Format() const { return m_wfx; }
    REFERENCE_TIME BytesToTime(LONGLONG cb) const;

    // The worker-side helpers, public so that tests can drive the protocol.
    using CSourceStream::CheckRequest;
    using CSourceStream::GetMediaType;

protected:
    HRESULT GetMediaType(CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override;
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT OnThreadStartPlay() override;

    HRESULT ChangeStart() override;
    HRESULT ChangeStop() override;
    HRESULT ChangeRate() override;

private:
    void Restart();
    void Log(const char* pszWhat);

    const TestSourceConfig m_config;
    WAVEFORMATEX m_wfx;
    CCritSec m_csStream; // the seeking values and the run state below

    // Run state: written by the worker under m_csStream.
    LONGLONG m_llPosition = 0;  // next byte of the ramp
    LONGLONG m_llEnd = 0;       // byte at which the run ends
    LONGLONG m_llDelivered = 0; // bytes filled in this run
    int m_iFill = 0;            // fills in this run

    // Hooks: set before the worker starts.
    int m_iFailFill = -1;
    HRESULT m_hrFailFill = E_FAIL;
    HRESULT m_hrThreadCreate = S_OK;

    std::atomic<int> m_cThreadCreates{0};
    std::atomic<int> m_cThreadDestroys{0};
    std::atomic<int> m_cStartPlays{0};
    std::mutex m_logMutex;
    std::vector<std::string> m_seekLog;
};

class CTestSource : public CSource {
public:
    // A new source with one reference held by the caller; its stream exists.
    static CTestSource* Create(const TestSourceConfig& config = TestSourceConfig());

    CTestStream* Stream() { return m_pStream; }
    IPin* OutputPin() { return m_pStream; }

private:
    explicit CTestSource(const TestSourceConfig& config, HRESULT* phr);
    CTestStream* m_pStream; // owned through m_paStreams
};

// {6A1F3E52-8C4D-4B7A-B2E1-0D9C5F4A3B21}
extern const GUID CLSID_KvTestSource;
