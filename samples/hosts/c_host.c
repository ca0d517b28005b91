/* A C host built against the installed SDK alone. It loads KvTrksRd.dll
 * from beside itself, creates the filter through DllGetClassObject, drives
 * IKvTracksReader through its C vtable and call macros, and hands the
 * filter a tracks object written in C. Every method of the interface is
 * reached through the vtable, so a C declaration out of order with the
 * filter's shows as a wrong value or result. Exits 0 when every check
 * holds; each failed check is printed. */
/* The SDK's call macros (IBaseFilter_Release...) need COBJMACROS; ours are
 * defined either way. */
#define COBJMACROS
#include <windows.h>
#include <dshow.h>
#include <stdio.h>

#include <initguid.h>

#include <KvTrksRd/KvTrksRd.h>

static int g_failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            printf("c_host: line %d: %s\n", __LINE__, #cond);                                      \
            ++g_failures;                                                                          \
        }                                                                                          \
    } while (0)

/* A tracks object in C: identity and reference count. The filter asks
 * nothing else of it until its pin is connected. */
typedef struct CTracks {
    IKvTracks iface;
    LONG cRef;
} CTracks;

static HRESULT STDMETHODCALLTYPE Tracks_QueryInterface(IKvTracks* This, REFIID riid, void** ppv) {
    if (ppv == NULL) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, &IID_IUnknown) || IsEqualIID(riid, &IID_IKvTracks)) {
        *ppv = This;
        IKvTracks_AddRef(This);
        return S_OK;
    }
    *ppv = NULL;
    return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE Tracks_AddRef(IKvTracks* This) {
    return (ULONG)InterlockedIncrement(&((CTracks*)This)->cRef);
}
static ULONG STDMETHODCALLTYPE Tracks_Release(IKvTracks* This) {
    return (ULONG)InterlockedDecrement(&((CTracks*)This)->cRef);
}
static BOOL STDMETHODCALLTYPE Tracks_IsPassThroughSource(IKvTracks* This) {
    (void)This;
    return FALSE;
}
static HRESULT STDMETHODCALLTYPE Tracks_GetSourceExtension(IKvTracks* This, char* psz, int cch) {
    (void)This;
    (void)psz;
    (void)cch;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE Tracks_GetInt(IKvTracks* This, int* pn) {
    (void)This;
    (void)pn;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE Tracks_GetFrames(IKvTracks* This, LONGLONG* pll) {
    (void)This;
    (void)pll;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE Tracks_GetTrackState(IKvTracks* This, int nKind, BOOL* pb) {
    (void)This;
    (void)nKind;
    (void)pb;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE Tracks_GetTrackId(IKvTracks* This, DWORD* pdw) {
    (void)This;
    (void)pdw;
    return E_NOTIMPL;
}
static HRESULT STDMETHODCALLTYPE Tracks_CreateReader(IKvTracks* This, IKvAudioReader** pp, int n) {
    (void)This;
    (void)pp;
    (void)n;
    return E_NOTIMPL;
}

static IKvTracksVtbl g_tracksVtbl = {
    Tracks_QueryInterface,     Tracks_AddRef,    Tracks_Release,       Tracks_IsPassThroughSource,
    Tracks_GetSourceExtension, Tracks_GetInt,    Tracks_GetInt,        Tracks_GetInt,
    Tracks_GetFrames,          Tracks_GetFrames, Tracks_GetTrackState, Tracks_GetTrackId,
    Tracks_CreateReader,
};

typedef HRESULT(STDAPICALLTYPE* PfnGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* PfnCanUnloadNow)(void);

/* The eight plain properties: a setter, its getter and the new filter's
 * value. */
typedef struct Property {
    const char* name;
    void(STDMETHODCALLTYPE* set)(IKvTracksReader*, LONG);
    LONG(STDMETHODCALLTYPE* get)(IKvTracksReader*);
    LONG initial;
} Property;

static void CheckProperties(IKvTracksReader* p) {
    const Property props[] = {
        {"WidestTrackChannels", p->lpVtbl->SetWidestTrackChannels,
         p->lpVtbl->GetWidestTrackChannels, 0},
        {"Reserved1", p->lpVtbl->SetReserved1, p->lpVtbl->GetReserved1, 0},
        {"Reserved2", p->lpVtbl->SetReserved2, p->lpVtbl->GetReserved2, 0},
        {"PlaySelection", p->lpVtbl->SetPlaySelection, p->lpVtbl->GetPlaySelection, 0},
        {"StrictTrackState", p->lpVtbl->SetStrictTrackState, p->lpVtbl->GetStrictTrackState, 1},
        {"Reserved3", p->lpVtbl->SetReserved3, p->lpVtbl->GetReserved3, 1},
        {"PlayFromPosition", p->lpVtbl->SetPlayFromPosition, p->lpVtbl->GetPlayFromPosition, 1},
        {"ReaderParameter", p->lpVtbl->SetReaderParameter, p->lpVtbl->GetReaderParameter, 0},
    };
    const int count = (int)(sizeof(props) / sizeof(props[0]));
    int i;
    for (i = 0; i < count; ++i) {
        if (props[i].get(p) != props[i].initial) {
            printf("c_host: %s starts at %ld\n", props[i].name, (long)props[i].get(p));
            ++g_failures;
        }
    }
    /* Distinct values, all set before any is read: a setter or getter
     * reached through the wrong slot shows in another property. */
    for (i = 0; i < count; ++i) {
        props[i].set(p, 100 + i);
    }
    for (i = 0; i < count; ++i) {
        if (props[i].get(p) != 100 + i) {
            printf("c_host: %s reads %ld\n", props[i].name, (long)props[i].get(p));
            ++g_failures;
        }
    }
}

int main(void) {
    HMODULE hModule;
    PfnGetClassObject pfnGetClassObject;
    PfnCanUnloadNow pfnCanUnloadNow;
    IClassFactory* pFactory = NULL;
    IKvTracksReader* pReader = NULL;
    IKvCodecProfile* pProfile = NULL;
    IAMFilterMiscFlags* pFlags = NULL;
    IBaseFilter* pFilter = NULL;
    CTracks tracks;
    void* pv = NULL;

    tracks.iface.lpVtbl = &g_tracksVtbl;
    tracks.cRef = 1;

    hModule = LoadLibraryW(L"KvTrksRd.dll");
    CHECK(hModule != NULL);
    if (hModule == NULL) {
        return 1;
    }
    /* FARPROC is a function returning INT_PTR: through the generic function
       pointer type the cast to the real signature draws no warning. */
    pfnGetClassObject =
        (PfnGetClassObject)(void (*)(void))GetProcAddress(hModule, "DllGetClassObject");
    pfnCanUnloadNow = (PfnCanUnloadNow)(void (*)(void))GetProcAddress(hModule, "DllCanUnloadNow");
    CHECK(pfnGetClassObject != NULL && pfnCanUnloadNow != NULL);
    if (pfnGetClassObject == NULL || pfnCanUnloadNow == NULL) {
        return 1;
    }
    CHECK(pfnGetClassObject(&CLSID_KvTracksReader, &IID_IClassFactory, (void**)&pFactory) == S_OK);
    if (pFactory == NULL) {
        return 1;
    }
    CHECK(pFactory->lpVtbl->CreateInstance(pFactory, NULL, &IID_IKvTracksReader,
                                           (void**)&pReader) == S_OK);
    CHECK(pFactory->lpVtbl->Release(pFactory) == 0);
    if (pReader == NULL) {
        return 1;
    }

    CheckProperties(pReader);

    CHECK(IKvTracksReader_SetPassword(pReader, NULL) == E_POINTER);
    CHECK(IKvTracksReader_SetPassword(pReader, "abc") == E_INVALIDARG);
    CHECK(IKvTracksReader_SetPassword(pReader, "abcd") == S_OK);
    CHECK(IKvTracksReader_SetPlaybackRate(pReader, 0.5f) == S_OK);
    CHECK(IKvTracksReader_SetBufferDuration(pReader, 250) == S_OK);
    CHECK(IKvTracksReader_RequestStop(pReader) == S_OK);

    /* The tracks object: the filter keeps a reference of its own. */
    CHECK(IKvTracksReader_GetTracks(pReader, &pv) == E_POINTER);
    CHECK(IKvTracksReader_SetTracks(pReader, NULL) == S_FALSE);
    CHECK(IKvTracksReader_SetTracks(pReader, (IUnknown*)&tracks.iface) == S_OK);
    CHECK(tracks.cRef == 2);
    CHECK(IKvTracksReader_GetTracks(pReader, &pv) == S_OK);
    CHECK(pv == (void*)&tracks.iface);
    if (pv != NULL) {
        IKvTracks_Release((IKvTracks*)pv);
    }

    /* The other interfaces of the same object. */
    CHECK(IKvTracksReader_QueryInterface(pReader, &IID_IKvCodecProfile, (void**)&pProfile) == S_OK);
    if (pProfile != NULL) {
        CHECK(IKvCodecProfile_GetCodecProfile(pProfile, NULL, NULL) == E_POINTER);
        CHECK(IKvCodecProfile_SetCodecProfile(pProfile, NULL) == E_NOTIMPL);
        IKvCodecProfile_Release(pProfile);
    }
    CHECK(IKvTracksReader_QueryInterface(pReader, &IID_IAMFilterMiscFlags, (void**)&pFlags) ==
          S_OK);
    if (pFlags != NULL) {
        CHECK(IAMFilterMiscFlags_GetMiscFlags(pFlags) == AM_FILTER_MISC_FLAGS_IS_SOURCE);
        IAMFilterMiscFlags_Release(pFlags);
    }
    CHECK(IKvTracksReader_QueryInterface(pReader, &IID_IBaseFilter, (void**)&pFilter) == S_OK);
    if (pFilter != NULL) {
        IBaseFilter_Release(pFilter);
    }

    CHECK(IKvTracksReader_Release(pReader) == 0);
    CHECK(tracks.cRef == 1);
    CHECK(pfnCanUnloadNow() == S_OK);

    printf("c_host: %d failed checks\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
