// Defines the media source's ids (class id, interface ids) once for the
// module. The SDK's headers come first, so that only our ids are defined
// here and the platform's stay in its libraries.
#include "mf/mf_sdk.h"

#include <initguid.h>

#include <KvTrksRd/KvTrksMf.h>
