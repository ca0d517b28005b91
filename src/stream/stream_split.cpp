// The splitting of a filled sample of uncompressed output (or of WMA before
// a codec profile is set) into pieces of at most a sixteenth of a second.
#include "stream/kv_tracks_stream.h"

#include "core/math/split_math.h"

#include <cstdlib>
#include <cstring>

namespace {

// Attempts at a sample for each further piece, 1 ms apart.
constexpr int kPieceBufferAttempts = 500;

} // namespace

// Splitting a filled sample of cbData bytes, on the worker thread, without
// polling for commands:
//  1. its times are read; when it holds more than one piece, the allocator
//     is asked for the second piece's sample without waiting (AM_GBF_NOWAIT)
//     and, when one is free, the second piece is copied straight into it;
//     the bytes after the pieces that have a sample are copied aside (into
//     m_pSplitCopy, at their offsets in the sample, grown to the sample's
//     length as needed and kept across samples, so that nothing is
//     allocated per sample once playing); the first piece stays where it is;
//  2. each piece is a sixteenth of a second of frames, or what remains; a
//     piece that would leave a tail of fewer than 128 bytes takes half of
//     the rest in whole frames instead (SplitMath::NextPieceBytes);
//  3. the first piece goes out in the filled sample itself, the second in
//     the sample taken in step 1 if there was one, each further one in a new
//     sample from the allocator (500 attempts, 1 ms apart), asked for only
//     once the piece before has gone downstream; each is stamped from the
//     end of the one before to the filled sample's start plus the pieces'
//     whole frames so far at the output rate, divided by the seeking rate
//     the fill stamped with (SplitMath::PieceStop), and is a sync point when
//     the filled sample was.
// No sample is ever waited for while one is held: a downstream that keeps
// all but one of the allocator's samples until the next arrives cannot
// stall the split. The pieces, their bytes and times are the same whichever
// way the second piece travels.
// Result, which the processing loop acts on:
//  S_OK       every piece went downstream; the loop goes on.
//  S_FALSE    a sample gave no buffer pointer, or the filled sample no times;
//             the loop returns S_FALSE, no end of stream.
//  E_ABORT    downstream refused a piece, or no sample came for the next one;
//             end of stream is sent; the loop returns S_OK.
//  E_OUTOFMEMORY  the copy could not be grown; nothing was delivered (the
//             loop takes its error path).
// pSample's reference is consumed in every case.
HRESULT CKvTracksStream::DeliverSplit(IMediaSample* pSample, LONG cbData) {
    const DWORD len = cbData > 0 ? static_cast<DWORD>(cbData) : 0;
    const DWORD blockAlign = m_wfxOut.nBlockAlign;
    const DWORD samplesPerSec = m_wfxOut.nSamplesPerSec;
    const uint32_t chunk = SplitMath::ChunkFrames(samplesPerSec);

    BYTE* pData = nullptr;
    if (FAILED(pSample->GetPointer(&pData)) || pData == nullptr) {
        pSample->Release();
        return S_FALSE;
    }
    // A sample of the allocator holds a piece; one that does not (an
    // allocator handing out mixed sizes) takes what fits, and the rest goes
    // into the next piece.
    const auto pieceBytes = [&](DWORD rest, IMediaSample* pCarrier) {
        DWORD n = SplitMath::NextPieceBytes(rest, chunk, blockAlign);
        const LONG cbSize = pCarrier->GetSize();
        if (cbSize > 0 && DWORD(cbSize) < n) {
            n = DWORD(cbSize);
        }
        return n;
    };
    const DWORD cbFirst = pieceBytes(len, pSample);

    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tEnd = 0;
    if (FAILED(pSample->GetTime(&tStart, &tEnd))) {
        pSample->Release();
        return S_FALSE;
    }
    // Every piece of a sync point is one (uncompressed audio is sync points
    // throughout); a discontinuity stays with the first piece only.
    const bool bSyncPoint = pSample->IsSyncPoint() == S_OK;

    // The second piece's sample, only if one is free now; one without a
    // usable buffer is given back and the piece set aside instead.
    IMediaSample* pNext = nullptr;
    DWORD cbSecond = 0;
    if (cbFirst < len) {
        BYTE* pNextData = nullptr;
        if (GetDeliveryBuffer(&pNext, nullptr, nullptr, AM_GBF_NOWAIT) == S_OK &&
            pNext != nullptr && SUCCEEDED(pNext->GetPointer(&pNextData)) && pNextData != nullptr &&
            pNext->GetSize() > 0) {
            cbSecond = pieceBytes(len - cbFirst, pNext);
            std::memcpy(pNextData, pData + cbFirst, cbSecond);
            if (bSyncPoint) {
                pNext->SetSyncPoint(TRUE);
            }
        } else if (pNext != nullptr) {
            pNext->Release();
            pNext = nullptr;
        }
    }
    const DWORD cbCarried = cbFirst + cbSecond; // bytes that need no copy aside
    if (cbCarried < len) {
        if (len > m_cbSplitCopy) {
            BYTE* pGrown = static_cast<BYTE*>(std::realloc(m_pSplitCopy, len));
            if (pGrown == nullptr) {
                if (pNext != nullptr) {
                    pNext->Release();
                }
                pSample->Release();
                return E_OUTOFMEMORY;
            }
            m_pSplitCopy = pGrown;
            m_cbSplitCopy = len;
        }
        std::memcpy(m_pSplitCopy + cbCarried, pData + cbCarried, len - cbCarried);
    }

    const REFERENCE_TIME tSampleStart = tStart;
    REFERENCE_TIME rtPieces = 0; // unscaled
    DWORD off = 0;
    DWORD n = cbFirst;
    for (;;) {
        rtPieces += SplitMath::PieceDuration(n, blockAlign, samplesPerSec);
        tEnd = SplitMath::PieceStop(tSampleStart, rtPieces, m_dStampRate);
        pSample->SetActualDataLength(static_cast<LONG>(n));
        pSample->SetTime(&tStart, &tEnd);
        HRESULT hr = Deliver(pSample);
        pSample->Release();
        pSample = nullptr;
        tStart = tEnd;
        if (hr != S_OK) {
            if (pNext != nullptr) {
                pNext->Release();
            }
            DeliverEndOfStream();
            return E_ABORT;
        }

        off += n;
        if (off >= len) {
            return S_OK;
        }
        if (pNext != nullptr) {
            pSample = pNext;
            pNext = nullptr;
            n = cbSecond;
            continue;
        }
        for (int attempt = 0; attempt < kPieceBufferAttempts; ++attempt) {
            const HRESULT hrBuffer = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
            if (SUCCEEDED(hrBuffer) && pSample != nullptr) {
                break;
            }
            if (pSample != nullptr) {
                pSample->Release();
                pSample = nullptr;
            }
            // A decommitted allocator gives nothing until the pin is active
            // again, which needs this worker gone: the pin is stopping, and
            // retrying would hold its Stop up for the whole 500 ms.
            if (hrBuffer == VFW_E_NOT_COMMITTED) {
                break;
            }
            Sleep(1);
        }
        if (pSample == nullptr) {
            DeliverEndOfStream();
            return E_ABORT;
        }
        pData = nullptr;
        if (FAILED(pSample->GetPointer(&pData)) || pData == nullptr || pSample->GetSize() <= 0) {
            pSample->Release();
            return S_FALSE;
        }
        if (bSyncPoint) {
            pSample->SetSyncPoint(TRUE);
        }
        n = pieceBytes(len - off, pSample);
        std::memcpy(pData, m_pSplitCopy + off, n);
    }
}
