// The codec profile of a coded WMA pass-through source.
#include "stream/kv_tracks_stream.h"

HRESULT CKvTracksStream::SetCodecProfile(void* /*pProfile*/) {
    return E_NOTIMPL;
}

HRESULT CKvTracksStream::GetCodecProfile(void* pOut, void* /*pParam*/) {
    if (pOut == nullptr) {
        return E_POINTER;
    }
    return E_NOTIMPL;
}
