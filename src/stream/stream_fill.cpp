// Buffer filling and time stamps.
#include "stream/kv_tracks_stream.h"

HRESULT CKvTracksStream::FillBuffer(IMediaSample* /*pSample*/) {
    return E_NOTIMPL;
}
