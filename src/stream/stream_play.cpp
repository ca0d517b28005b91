// Start of play and the processing loop: choosing the play range, starting
// the readers, and delivering filled samples whole or in pieces.
#include "stream/kv_tracks_stream.h"

HRESULT CKvTracksStream::OnThreadStartPlay() {
    return E_NOTIMPL;
}

HRESULT CKvTracksStream::DoBufferProcessingLoop() {
    return CSourceStream::DoBufferProcessingLoop();
}

HRESULT CKvTracksStream::DeliverSplit(IMediaSample* /*pSample*/, LONG /*cbData*/) {
    return E_NOTIMPL;
}
