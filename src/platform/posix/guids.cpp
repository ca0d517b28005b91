// Defines every SDK id that the stand-in headers declare, once for the
// process, with the published values written in those headers.
#include <initguid.h>

#include "platform/platform.h"
