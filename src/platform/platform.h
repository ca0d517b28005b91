// The one include that brings Windows, COM and DirectShow declarations.
//
// In the win32 build these are the SDK's own headers; in the native build the
// same names come from our stand-ins in platform/posix/sdk. This order is the
// one that compiles with mingw-w64: ksmedia.h before strmif.h redefines.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <dshow.h>
#include <ks.h>
#include <ksmedia.h>
