// Buffer filling: the core's fill (Kv::CPlaybackCore::Fill) into the
// pin's media sample, and the worker's end of stream.
#include "stream/kv_tracks_stream.h"

#include "platform/relaxed.h"

namespace {

// The fill's view of a media sample: its buffer and size as the sample
// gives them, and its length, times and marks set on it.
class CMediaSampleTarget : public Kv::IFillTarget {
public:
    explicit CMediaSampleTarget(IMediaSample* pSample) : m_pSample(pSample) {}
    BYTE* Buffer() override {
        BYTE* pData = nullptr;
        if (FAILED(m_pSample->GetPointer(&pData))) {
            return nullptr;
        }
        return pData;
    }
    DWORD BufferSize() override {
        const LONG cbSize = m_pSample->GetSize();
        return cbSize > 0 ? static_cast<DWORD>(cbSize) : 0;
    }
    HRESULT SetDataLength(DWORD cbData) override {
        return m_pSample->SetActualDataLength(static_cast<LONG>(cbData));
    }
    HRESULT SetTimes(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) override {
        return m_pSample->SetTime(&rtStart, &rtStop);
    }
    HRESULT SetSyncPoint(bool bSyncPoint) override {
        return m_pSample->SetSyncPoint(bSyncPoint ? TRUE : FALSE);
    }
    HRESULT SetDiscontinuity() override { return m_pSample->SetDiscontinuity(TRUE); }

private:
    IMediaSample* const m_pSample;
};

} // namespace

// Filling one sample, holding m_csStream throughout (also across the reads
// into the engine and the pause of the stop state): the core's fill, with
// the seeking part's stop, duration and rate.
HRESULT CKvTracksStream::FillBuffer(IMediaSample* pSample) {
    CAutoLock lock(&m_csStream);
    m_bIdleFill = false;
    if (pSample == nullptr) {
        return E_POINTER;
    }
    CMediaSampleTarget target(pSample);
    return Fill(target, Kv::FillBounds{m_rtStop, m_rtDuration, m_dRateSeeking});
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
