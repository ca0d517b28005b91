// Counts the samples and memory buffers one loaded module makes through
// Media Foundation's platform (MFCreateSample, MFCreateMemoryBuffer,
// MFCreateAlignedMemoryBuffer), by pointing that module's import table
// entries at counting forwarders. Used on the media source's module and on
// Wine's own sources (the module that holds a source's code, found from its
// method table).
//
// Thread safety: Install before the module's threads make samples; the
// count is interlocked and may be read and reset from any thread.
#pragma once

#include "platform/platform.h"

namespace MfAllocCount {

// Patches hModule's imports of the three from mfplat.dll; the number of
// entries patched (0 when it imports none, or is not a PE image). Patching
// a module twice is harmless: the forwarders are not counted twice.
int Install(HMODULE hModule);
// The module whose code the object's first method table points into.
HMODULE ModuleOf(IUnknown* pObject);

// Samples plus buffers made by the patched modules since the last Reset.
LONG Made();
void Reset();

} // namespace MfAllocCount
