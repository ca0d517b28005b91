// Generic-text names for a build that is not UNICODE.
#pragma once

#include <windef.h>

#define _T(x) x
#define _TEXT(x) x
