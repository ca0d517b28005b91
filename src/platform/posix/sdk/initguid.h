// Included before headers that use DEFINE_GUID, makes them define their ids
// in this translation unit instead of declaring them.
#ifndef INITGUID
#define INITGUID
#endif
#include <guiddef.h>
