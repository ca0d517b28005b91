/* Everything a host needs to use the Korvane Tracks Reader filter, from C or
 * C++: the class id, the filter's control interfaces (KvTracksReader.h) and
 * the track engine's interfaces (KvTrackEngine.h). The ids are defined in
 * the package's library (CMake: KvTrksRd::ids, lib/libKvTrksRd_ids.a), or
 * by the host in exactly one source file: include the SDK headers it uses,
 * then <initguid.h>, then this file. (Included before <initguid.h> in that
 * file, this header is not read again, defines nothing, and the link fails
 * on the ids.) Link ole32 and uuid, and strmiids for the DirectShow ids.
 *
 * In C++ every interface also carries its id in the form that __uuidof
 * reads (DECLSPEC_UUID for MSVC, __CRT_UUID_DECL for mingw-w64), so
 * IID_PPV_ARGS and Microsoft::WRL::ComPtr (<wrl/client.h>) work with them:
 *   ComPtr<IKvTracksReader> reader;
 *   hr = filter->QueryInterface(IID_PPV_ARGS(&reader));   // or filter.As(&reader)
 * The IID_ constants stay the ids of record; __uuidof gives the same
 * values. */
#pragma once

#include <objbase.h>
#include <strmif.h>

/* The SDK's version, the same as the file and product version in the
 * version resource of KvTrksRd.dll and KvTrksRdReg.dll
 * (MAJOR.MINOR.PATCH.0). KVTRKSRD_VERSION is one number for comparisons in
 * #if: MAJOR * 10000 + MINOR * 100 + PATCH. */
#define KVTRKSRD_VERSION_MAJOR 1
#define KVTRKSRD_VERSION_MINOR 0
#define KVTRKSRD_VERSION_PATCH 0
#define KVTRKSRD_VERSION_STRING "1.0.0"
#define KVTRKSRD_VERSION                                                                           \
    (KVTRKSRD_VERSION_MAJOR * 10000 + KVTRKSRD_VERSION_MINOR * 100 + KVTRKSRD_VERSION_PATCH)

#include "KvTracksReader.h"
#include "KvTrackEngine.h"
