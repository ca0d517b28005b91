/* Everything a host needs to use the Korvane Tracks Reader filter, from C or
 * C++: the class id, the filter's control interfaces (KvTracksReader.h) and
 * the track engine's interfaces (KvTrackEngine.h). Define INITGUID before
 * including this in exactly one source file of the host (or include
 * <initguid.h> first) to define the ids there; link ole32 and uuid (and
 * strmiids for the DirectShow ids). */
#pragma once

#include <objbase.h>
#include <strmif.h>

#include "KvTracksReader.h"
#include "KvTrackEngine.h"
