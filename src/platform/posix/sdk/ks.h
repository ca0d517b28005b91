// Kernel streaming basics. The native build needs nothing from it beyond
// the names that ksmedia.h builds on.
#pragma once

#include <guiddef.h>
#include <windef.h>
