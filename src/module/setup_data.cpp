#include "module/setup_data.h"

#include <KvTrksRd/KvTracksReader.h>

const WCHAR g_wszKvTracksReaderName[] = L"Korvane Tracks Reader";

const AMOVIESETUP_MEDIATYPE g_sudAudioPinType = {
    &MEDIATYPE_Audio,   // major type
    &MEDIASUBTYPE_NULL, // any subtype
};

const AMOVIESETUP_PIN g_sudAudioPin = {
    const_cast<LPWSTR>(L"Audio Pin"), // name (differs from the live pin's)
    FALSE,                            // rendered
    TRUE,                             // output
    FALSE,                            // zero instances allowed
    FALSE,                            // many instances allowed
    &CLSID_NULL,                      // connects to filter
    nullptr,                          // connects to pin
    1,                                // media type count
    &g_sudAudioPinType,               // media types
};

const AMOVIESETUP_FILTER g_sudKvTracksReader = {
    &CLSID_KvTracksReader,   // class id
    g_wszKvTracksReaderName, // name
    MERIT_DO_NOT_USE,        // merit 0x200000
    1,                       // pin count
    &g_sudAudioPin,          // pins
};
