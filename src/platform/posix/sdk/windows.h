// The Windows API umbrella header: types, error codes, kernel services and,
// as in a build without WIN32_LEAN_AND_MEAN, the COM services.
#pragma once

#include <windef.h>
#include <winerror.h>
#include <winbase.h>
#include <winreg.h>
#include <objbase.h>
