// Defines the media source's ids (KvTrksMf.h) once for kvplay. The SDK's
// headers come first, so that only those ids are defined here.
#include "platform/platform.h"

#include <mfidl.h>

#include <initguid.h>

#include <KvTrksRd/KvTrksMf.h>
