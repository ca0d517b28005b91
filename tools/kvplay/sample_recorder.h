// CSampleRecorder: the Sample Grabber's callback. It counts every media
// sample the pin delivers (PieceTotals) and, when asked to, keeps each one's
// time stamps and marks, its bytes, and a waveform overview of them (for
// --out and --timeline). Without those, memory stays flat however long the
// run.
//
// The Sample Grabber passes samples only: flushes and the end of stream
// never reach the callback (the end of stream is the graph's EC_COMPLETE).
//
// Threads: SampleCB runs on the source's streaming thread; the getters run on
// kvplay's main thread while the graph runs and after it stopped. m_lock
// guards every member below it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

#include <qedit.h>

#include "waveform_overview.h"

namespace KvPlay {

struct Piece {
    REFERENCE_TIME rtStart = 0;
    REFERENCE_TIME rtStop = 0;
    bool bHasTime = false;
    bool bDiscontinuity = false;
    bool bSyncPoint = false;
    long cbData = 0;
};

// What a run delivered, kept whatever else is recorded.
struct PieceTotals {
    size_t count = 0;
    uint64_t bytes = 0;
    size_t discontinuities = 0;
    Piece first; // valid when count > 0
    Piece last;
};

class CSampleRecorder final : public ISampleGrabberCB {
public:
    CSampleRecorder(bool bKeepData, bool bKeepPieces)
        : m_bKeepData(bKeepData), m_bKeepPieces(bKeepPieces) {}

    // IUnknown: the recorder lives on kvplay's stack, so the count only
    // tracks the grabber's references.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // ISampleGrabberCB
    HRESULT STDMETHODCALLTYPE SampleCB(double SampleTime, IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) override;

    // From now on every delivered byte also goes into an overview of the
    // given format. Call before the graph runs.
    void StartOverview(const KvRef::PcmFormat& format);

    // Every piece, when kept (empty otherwise).
    std::vector<Piece> Pieces() const;
    PieceTotals Totals() const;
    std::vector<uint8_t> TakeData();
    // Null unless StartOverview was called.
    std::shared_ptr<const WaveformOverview> TakeOverview();
    // The stop time of the latest piece, 0 before the first.
    REFERENCE_TIME LastStop() const;

private:
    const bool m_bKeepData;
    const bool m_bKeepPieces;
    mutable std::mutex m_lock;
    PieceTotals m_totals;
    std::vector<Piece> m_pieces;
    std::vector<uint8_t> m_data;
    std::shared_ptr<WaveformOverview> m_pOverview;
};

} // namespace KvPlay
