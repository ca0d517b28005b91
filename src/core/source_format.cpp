#include "core/source_format.h"

#include "engine/engine_call.h"

namespace Kv {

void ReadSourceFormat(IKvTracks* pTracks, IKvTracksReader* pControl, BOOL& bPassThrough, int& bits,
                      int& rate, BOOL& bWidestTrackChannels) {
    bPassThrough = pTracks->IsPassThroughSource();
    bits = 0;
    rate = 0;
    ThrowIfFailed(EngineResult(pTracks->GetBitsPerSample(&bits), "IKvTracks::GetBitsPerSample"));
    ThrowIfFailed(EngineResult(pTracks->GetSampleRate(&rate), "IKvTracks::GetSampleRate"));
    bWidestTrackChannels = pControl->GetWidestTrackChannels();
}

} // namespace Kv
