// The first reads of a setup that both front ends make, in this order: the
// source's pass-through kind, its bits per sample and sample rate (a failure
// of either thrown), then the host's widest-track property. Each result is
// stored as soon as it is read, so that a throw leaves what was read before
// it, as the setups have always left it.
#pragma once

#include "engine/engine.h"

namespace Kv {

void ReadSourceFormat(IKvTracks* pTracks, IKvTracksReader* pControl, BOOL& bPassThrough, int& bits,
                      int& rate, BOOL& bWidestTrackChannels);

} // namespace Kv
