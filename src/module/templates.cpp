// The factory-template table that DllGetClassObject searches: one class.
#include "filter/kv_tracks_reader.h"
#include "module/setup_data.h"

CFactoryTemplate g_Templates[] = {
    {
        g_wszKvTracksReaderName,         // name
        &CLSID_KvTracksReader,           // class id
        CKvTracksReader::CreateInstance, // creation function
        nullptr,                         // no init routine
        &g_sudKvTracksReader,            // filter setup data
    },
};

int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
