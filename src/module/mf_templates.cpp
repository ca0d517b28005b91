// The media source module's factory-template table: one class.
#include "frame/classfactory.h"
#include "mf/kv_media_source.h"

namespace {

const WCHAR g_wszKvTracksMediaSourceName[] = L"Korvane Tracks Media Source";

} // namespace

CFactoryTemplate g_Templates[] = {
    {
        g_wszKvTracksMediaSourceName,   // name
        &CLSID_KvTracksMediaSource,     // class id
        CKvMediaSource::CreateInstance, // creation function
        nullptr,                        // no init routine
        nullptr,                        // not a filter: nothing for the mapper
    },
};

int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
