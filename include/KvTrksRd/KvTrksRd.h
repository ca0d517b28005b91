// Everything a host needs to use the Korvane Tracks Reader filter: the class
// id, the filter's control interfaces and the track engine's interfaces.
// Define INITGUID before including this in exactly one source file of the
// host (or include <initguid.h> first) to define the ids there.
#pragma once

#include <objbase.h>
#include <strmif.h>

#include "KvTracksReader.h"
#include "KvTrackEngine.h"
