// The OLE umbrella header: here only the COM services.
#pragma once

#include <objbase.h>
