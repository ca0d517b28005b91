/* The ids of the public headers (the class id and the interface ids),
 * defined once for host projects: the package's KvTrksRd::ids library, so
 * that no source file of a host has to define them. The SDK headers come
 * first, so that only the product's own ids are defined here. */
#include <objbase.h>
#include <strmif.h>

#include <initguid.h>

#include <KvTrksRd/KvTrksRd.h>
