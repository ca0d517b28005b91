// The codec-profile steps that both front ends take on the first track
// entry of a coded WMA pass-through source. The callers hold whatever guards
// their table (the pin's state and stream locks; the media stream's work
// queue) and keep their own answers for the states these do not decide.
#pragma once

#include "core/track_entry.h"
#include "engine/engine.h"

#include <vector>

namespace Kv {

// WMA profile mode: a pass-through "wma" source, the WMA reader mode, and a
// first entry with a track source.
bool IsWmaProfileMode(bool bWmaPassThrough, int nReaderMode, const std::vector<TrackEntry>& tracks);

// Replaces entry's reader with a new one of nReaderMode. The old reader is
// released without Stop; the new one is neither ranged nor started. The
// engine's failure comes back as it is (the reader null: whatever a failing
// engine left there is not a reader of ours), a null reader as
// E_UNEXPECTED. The engine's exceptions pass through to the caller.
HRESULT RenewProfileReader(TrackEntry& entry, int nReaderMode);

} // namespace Kv
