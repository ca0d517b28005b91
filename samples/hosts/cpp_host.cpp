// A C++ host built against the installed SDK alone. It implements the
// engine's interfaces as C++ classes (so each interface is complete and
// implementable as declared), creates the filter from the installed
// KvTrksRd.dll through DllGetClassObject, hands it the tracks object and
// walks the filter's interfaces. Exits 0 when every check holds; each
// failed check is printed.
#include <windows.h>
#include <dshow.h>

#include <cstdio>

#include <initguid.h>

#include <KvTrksRd/KvTrksRd.h>

namespace {

int g_failures = 0;

// The condition is evaluated exactly once and a failure doesn't stop the run, so calls with side
// effects can sit inside it. Code that needs the result, such as a returned pointer, must test it
// again afterwards.
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::printf("cpp_host: line %d: %s\n", __LINE__, #cond);                               \
            ++g_failures;                                                                          \
        }                                                                                          \
    } while (0)

// The host's reader: silence until the end of a fixed run.
class CReader final : public IKvAudioReader {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {
        if (ppv == NULL) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKvAudioReader)) {
            *ppv = static_cast<IKvAudioReader*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    // These readers live on the heap and the last Release deletes them. The new count is kept in a
    // local because m_cRef is gone once delete has run.
    STDMETHODIMP_(ULONG) Release() {
        LONG cRef = InterlockedDecrement(&m_cRef);
        if (cRef == 0) {
            delete this;
        }
        return static_cast<ULONG>(cRef);
    }
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE*, void*) { return E_NOTIMPL; }
    STDMETHODIMP SetRange(LONGLONG*, LONGLONG*) { return S_OK; }
    STDMETHODIMP SetReaderOption(int) { return S_OK; }
    STDMETHODIMP Start() { return S_OK; }
    STDMETHODIMP SetPlainDownstream(BOOL) { return S_OK; }
    // Succeeds with zero bytes on the first call and on later ones, and leaves the caller's buffer
    // untouched.
    STDMETHODIMP Read(BYTE*, DWORD, DWORD* pcbRead, double* pAmount) {
        *pcbRead = 0;
        *pAmount = 0.0;
        return S_OK;
    }
    STDMETHODIMP_(BOOL) IsContinuous() { return TRUE; }
    STDMETHODIMP GetProfile(void*, void*) { return E_NOTIMPL; }
    STDMETHODIMP Stop() { return S_OK; }

private:
    LONG m_cRef = 1;
};

// The host's tracks object: one second of 16-bit stereo at 44.1 kHz.
class CTracks : public IKvTracks, public IKvTracksSelection {
public:
    // Both bases derive from IUnknown, so the object holds two IUnknown pointers. COM compares
    // objects by that pointer, so a query for IUnknown must give the same one each time, here the
    // IKvTracks side.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) {
        if (ppv == NULL) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKvTracks)) {
            *ppv = static_cast<IKvTracks*>(this);
        } else if (IsEqualIID(riid, IID_IKvTracksSelection)) {
            *ppv = static_cast<IKvTracksSelection*>(this);
        } else {
            *ppv = NULL;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }
    // Never deletes: the object is a local in main, and the count is kept only so that main can
    // check it.
    STDMETHODIMP_(ULONG) Release() { return static_cast<ULONG>(InterlockedDecrement(&m_cRef)); }

    // IKvTracks
    STDMETHODIMP_(BOOL) IsPassThroughSource() { return FALSE; }
    // The terminator is written only when the buffer has room for it; with cch 0 the buffer is
    // left alone.
    STDMETHODIMP GetSourceExtension(char* psz, int cch) {
        if (cch > 0) {
            psz[0] = '\0';
        }
        return S_OK;
    }
    STDMETHODIMP GetSampleRate(int* pn) { return Give(pn, 44100); }
    STDMETHODIMP GetBitsPerSample(int* pn) { return Give(pn, 16); }
    STDMETHODIMP GetChannelCount(int* pn) { return Give(pn, 2); }
    // Counted in sample frames: 44100 frames at 44100 per second make the one second.
    STDMETHODIMP GetLength(LONGLONG* pll) {
        *pll = 44100;
        return S_OK;
    }
    STDMETHODIMP GetStartPosition(LONGLONG* pll) {
        *pll = 0;
        return S_OK;
    }
    STDMETHODIMP GetTrackState(int, BOOL* pb) {
        *pb = TRUE;
        return S_OK;
    }
    STDMETHODIMP GetTrackId(DWORD* pdw) {
        *pdw = 1;
        return S_OK;
    }
    // The reader starts with a count of 1, and that reference passes to the caller, whose Release
    // deletes it.
    STDMETHODIMP CreateReader(IKvAudioReader** pp, int) {
        *pp = new CReader;
        return S_OK;
    }

    // IKvTracksSelection
    STDMETHODIMP GetSelection(LONGLONG* pllStart, LONGLONG* pllEnd) {
        *pllStart = 0;
        *pllEnd = 0;
        return S_OK;
    }

    LONG Count() const { return m_cRef; }

private:
    static HRESULT Give(int* pn, int n) {
        *pn = n;
        return S_OK;
    }
    // Starts at 1 for main's own hold, so any count above 1 is a reference someone else still has.
    LONG m_cRef = 1;
};

// The calling convention is part of the type: on 32-bit x86 a mismatch with the DLL's export would
// corrupt the stack.
typedef HRESULT(STDAPICALLTYPE* PfnGetClassObject)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* PfnCanUnloadNow)();

} // namespace

int main() {
    HMODULE hModule = LoadLibraryW(L"KvTrksRd.dll");
    CHECK(hModule != NULL);
    if (hModule == NULL) {
        return 1;
    }
    PfnGetClassObject pfnGetClassObject = reinterpret_cast<PfnGetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllGetClassObject")));
    PfnCanUnloadNow pfnCanUnloadNow = reinterpret_cast<PfnCanUnloadNow>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllCanUnloadNow")));
    CHECK(pfnGetClassObject != NULL && pfnCanUnloadNow != NULL);
    if (pfnGetClassObject == NULL || pfnCanUnloadNow == NULL) {
        return 1;
    }

    IClassFactory* pFactory = NULL;
    CHECK(pfnGetClassObject(CLSID_KvTracksReader, IID_IClassFactory,
                            reinterpret_cast<void**>(&pFactory)) == S_OK);
    if (pFactory == NULL) {
        return 1;
    }
    IBaseFilter* pFilter = NULL;
    CHECK(pFactory->CreateInstance(NULL, IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)) ==
          S_OK);
    // Zero means the factory had no other holder, so the filter just created keeps no reference to
    // it.
    CHECK(pFactory->Release() == 0);
    if (pFilter == NULL) {
        return 1;
    }

    IKvTracksReader* pReader = NULL;
    CHECK(pFilter->QueryInterface(IID_IKvTracksReader, reinterpret_cast<void**>(&pReader)) == S_OK);
    if (pReader != NULL) {
        CTracks tracks;
        // Passes the second base's pointer on purpose. It differs from the IKvTracks address, so
        // the comparison with pHeld below holds only if the reader got IKvTracks through
        // QueryInterface.
        CHECK(pReader->SetTracks(static_cast<IKvTracksSelection*>(&tracks)) == S_OK);
        // Main's 1 plus exactly one reference kept by the reader.
        CHECK(tracks.Count() == 2);
        IKvTracks* pHeld = NULL;
        CHECK(pReader->GetTracks(reinterpret_cast<void**>(&pHeld)) == S_OK);
        CHECK(pHeld == static_cast<IKvTracks*>(&tracks));
        // GetTracks hands out a counted reference; without this Release the final count would be 2
        // instead of 1.
        if (pHeld != NULL) {
            pHeld->Release();
        }
        CHECK(pReader->GetStrictTrackState() == 1);
        pReader->SetWidestTrackChannels(1);
        CHECK(pReader->GetWidestTrackChannels() == 1);
        // The two strings bracket the length limit: 16 characters are accepted, 17 are refused.
        CHECK(pReader->SetPassword("sixteen-chars-ok") == S_OK);
        CHECK(pReader->SetPassword("seventeen-chars-x") == E_INVALIDARG);

        IBaseFilter* pBack = NULL;
        CHECK(pReader->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pBack)) == S_OK);
        CHECK(pBack == pFilter);
        if (pBack != NULL) {
            pBack->Release();
        }
        // pReader and pFilter are references to one object. This one goes first so that the
        // filter's Release is the last and can return 0.
        pReader->Release();
        CHECK(pFilter->Release() == 0);
        // Back from 2 to 1: the filter let the tracks object go when it was destroyed. That has to
        // happen before this block ends, because tracks is destroyed there.
        CHECK(tracks.Count() == 1);
    } else {
        pFilter->Release();
    }
    // Asked only after every interface pointer has been released, since a live object would keep
    // the DLL in use.
    CHECK(pfnCanUnloadNow() == S_OK);

    std::printf("cpp_host: %d failed checks\n", g_failures);
    return g_failures == 0 ? 0 : 1;
}
