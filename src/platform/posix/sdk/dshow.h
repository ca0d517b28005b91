// The DirectShow umbrella header.
#pragma once

#include <windows.h>

#include <evcode.h>
#include <strmif.h>
#include <uuids.h>
#include <vfwmsgs.h>
