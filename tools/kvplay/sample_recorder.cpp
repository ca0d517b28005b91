/*
 * Turns each media sample from the grabber into a Piece and records it. SampleCB reads the
 * sample's marks and bytes and hands both to Record, which under m_lock writes the file, feeds the
 * overview and has KeepPiece extend the list, then updates the totals. An exception's text is kept
 * in m_failure, and while that is not empty Record refuses further pieces. The getters take the
 * same lock and return copies, except TakeOverview, which gives the overview away.
 */
#include "kvplay/sample_recorder.h"

#include "platform/graph_filter_ids.h"

namespace KvPlay {
namespace {

// next, the piece delivered after into, joins it: into then spans both.
void MergeInto(Piece& into, const Piece& next) {
    into.rtStop = next.rtStop;
    into.bHasTime = into.bHasTime && next.bHasTime;
    into.bDiscontinuity = into.bDiscontinuity || next.bDiscontinuity;
    into.cbData += next.cbData;
}

} // namespace

HRESULT STDMETHODCALLTYPE CSampleRecorder::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, kIidSampleGrabberCB)) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        // No reference is taken: AddRef and Release return constants, so the recorder must outlive
        // every holder of this pointer.
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT STDMETHODCALLTYPE CSampleRecorder::SampleCB(double, IMediaSample* pSample) {
    if (pSample == nullptr) {
        return E_POINTER;
    }
    Piece piece;
    piece.bHasTime = SUCCEEDED(pSample->GetTime(&piece.rtStart, &piece.rtStop));
    // IsDiscontinuity and IsSyncPoint answer no with S_FALSE, which SUCCEEDED would take for yes.
    piece.bDiscontinuity = pSample->IsDiscontinuity() == S_OK;
    piece.bSyncPoint = pSample->IsSyncPoint() == S_OK;
    piece.cbData = pSample->GetActualDataLength();
    BYTE* pb = nullptr;
    // Without a pointer the piece still counts, with its length, but no bytes are written.
    return Record(piece, SUCCEEDED(pSample->GetPointer(&pb)) ? pb : nullptr);
}

HRESULT CSampleRecorder::Record(const Piece& piece, const BYTE* pb) {
    const bool bHasData = pb != nullptr && piece.cbData > 0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_failure.empty()) {
        return E_FAIL;
    }
    try {
        if (bHasData && m_pOut != nullptr) {
            m_pOut->Write(pb, static_cast<size_t>(piece.cbData));
        }
        if (bHasData && m_pOverview) {
            m_pOverview->Add(pb, static_cast<size_t>(piece.cbData));
        }
        if (m_bKeepPieces) {
            KeepPiece(piece);
        }
    } catch (const std::bad_alloc&) {
        m_failure = "the recorder ran out of memory";
        return E_OUTOFMEMORY;
    } catch (const std::exception& e) {
        m_failure = e.what();
        return E_FAIL;
    }
    // Reached only when the steps above succeeded, so a piece that failed is in no total.
    if (m_totals.count == 0) {
        m_totals.first = piece;
    }
    m_totals.last = piece;
    ++m_totals.count;
    m_totals.bytes += piece.cbData > 0 ? static_cast<uint64_t>(piece.cbData) : 0;
    m_totals.discontinuities += piece.bDiscontinuity ? 1 : 0;
    return S_OK;
}

void CSampleRecorder::KeepPiece(const Piece& piece) {
    if (!m_pieces.empty() && m_inLastEntry < m_piecesPerEntry) {
        MergeInto(m_pieces.back(), piece);
        ++m_inLastEntry;
        return;
    }
    if (m_pieces.size() == kMaxPieces) {
        // Every entry is full: merge neighbours, half the entries each
        // standing for twice the samples.
        for (size_t i = 0; i < kMaxPieces / 2; ++i) {
            // Works in place from front to back: the reads at 2i and 2i + 1 are never behind the
            // write at i.
            m_pieces[i] = m_pieces[2 * i];
            MergeInto(m_pieces[i], m_pieces[2 * i + 1]);
        }
        m_pieces.resize(kMaxPieces / 2);
        m_piecesPerEntry *= 2;
    }
    // Sample 65537 finds 65536 entries of one, leaves 32768 entries of two and opens a new entry
    // holding one; sample 65538 is then merged into it.
    m_pieces.push_back(piece);
    m_inLastEntry = 1;
}

HRESULT STDMETHODCALLTYPE CSampleRecorder::BufferCB(double, BYTE*, LONG) {
    return E_NOTIMPL;
}

void CSampleRecorder::StartOverview(const KvRef::PcmFormat& format) {
    auto overview = std::make_shared<WaveformOverview>(format);
    std::lock_guard<std::mutex> lock(m_lock);
    m_pOverview = std::move(overview);
}

std::shared_ptr<const WaveformOverview> CSampleRecorder::TakeOverview() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The move leaves m_pOverview null, so Record adds nothing more to the overview the caller now
    // holds.
    return std::move(m_pOverview);
}

std::vector<Piece> CSampleRecorder::Pieces() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pieces;
}

std::string CSampleRecorder::Failure() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_failure;
}

PieceTotals CSampleRecorder::Totals() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_totals;
}

REFERENCE_TIME CSampleRecorder::LastStop() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_totals.count == 0 ? 0 : m_totals.last.rtStop;
}

} // namespace KvPlay
