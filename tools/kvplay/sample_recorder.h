// CSampleRecorder: the Sample Grabber's callback. It counts every media
// sample the pin delivers (PieceTotals) and, when asked to, keeps each one's
// time stamps and marks, writes its bytes to the output file, and keeps a
// waveform overview of them (for --out and --timeline). Memory stays bounded
// however long the run: the bytes go to disk, the overview merges levels,
// and beyond kMaxPieces the pieces are merged in pairs (so the timeline
// draws one line for 2, 4, ... samples of a very long run).
//
// The graph ignores what the callback returns, so a failure (the output
// cannot be written, memory ran out) is kept here: Failure() tells the main
// thread, which stops the run. After a failure nothing more is recorded.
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
#include <string> // before the SDK headers, whose strsafe.h renames the C string functions
#include <vector>

#include "platform/platform.h"

#include <qedit.h>

#include "kvplay/output_file.h"
#include "kvplay/waveform_overview.h"

namespace KvPlay {

struct Piece {
    REFERENCE_TIME rtStart = 0;
    REFERENCE_TIME rtStop = 0;
    bool bHasTime = false;
    bool bDiscontinuity = false;
    bool bSyncPoint = false;
    int64_t cbData = 0; // merged pieces may hold more than a LONG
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
    static constexpr size_t kMaxPieces = 65536;

    // pOut: where the delivered bytes go (null: nowhere); the caller keeps it
    // alive while the graph runs and writes its header before that.
    CSampleRecorder(COutputFile* pOut, bool bKeepPieces)
        : m_pOut(pOut), m_bKeepPieces(bKeepPieces) {}

    // IUnknown: the recorder lives on kvplay's stack, so the count only
    // tracks the grabber's references.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    // ISampleGrabberCB
    HRESULT STDMETHODCALLTYPE SampleCB(double SampleTime, IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE BufferCB(double SampleTime, BYTE* pBuffer, LONG BufferLen) override;

    // One delivered piece and its bytes (pb: piece.cbData bytes, or null),
    // from whichever pipeline delivered it; what SampleCB does with a media
    // sample. S_OK, or the failure's HRESULT (kept for Failure()).
    HRESULT Record(const Piece& piece, const BYTE* pb);

    // From now on every delivered byte also goes into an overview of the
    // given format. Call before the graph runs.
    void StartOverview(const KvRef::PcmFormat& format);

    // Every piece, when kept (empty otherwise).
    std::vector<Piece> Pieces() const;
    PieceTotals Totals() const;
    // Empty until a sample could not be recorded; then one line naming the
    // file (or the recorder) and the reason.
    std::string Failure() const;
    // Null unless StartOverview was called.
    std::shared_ptr<const WaveformOverview> TakeOverview();
    // The stop time of the latest piece, 0 before the first.
    REFERENCE_TIME LastStop() const;

private:
    void KeepPiece(const Piece& piece); // caller holds m_lock

    COutputFile* const m_pOut;
    const bool m_bKeepPieces;
    mutable std::mutex m_lock;
    PieceTotals m_totals;
    std::vector<Piece> m_pieces;
    size_t m_piecesPerEntry = 1; // delivered samples merged into each kept piece
    size_t m_inLastEntry = 0;    // of those, already in m_pieces.back()
    std::string m_failure;
    std::shared_ptr<WaveformOverview> m_pOverview;
};

} // namespace KvPlay
