// The filter's registration description: constant data that the factory
// template carries. The module itself registers nothing.
#pragma once

#include "frame/frame.h"

extern const AMOVIESETUP_MEDIATYPE g_sudAudioPinType;
extern const AMOVIESETUP_PIN g_sudAudioPin;
extern const AMOVIESETUP_FILTER g_sudKvTracksReader;

// "Korvane Tracks Reader", the filter's friendly name.
extern const WCHAR g_wszKvTracksReaderName[];
