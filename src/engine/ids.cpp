// Defines the product's ids (class id, interface ids) once for the module.
#include "platform/platform.h"

#include <initguid.h>

#include <KvTrksRd/KvTrksRd.h>
