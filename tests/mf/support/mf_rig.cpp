/*
 * Gives the tests their Media Foundation setup and several ways to read a source to its end. A
 * global object starts COM and Media Foundation for the process, and MfCreateSource makes a source
 * straight from the DLL's class factory. MfReadAllSync and MfReadAllAsync drive a source reader
 * over it, while FilterPieces plays the same tracks through a DirectShow graph. All three turn
 * what they receive into MfPiece records, so results can be compared across the routes.
 */
#include "mf/support/mf_rig.h"

#include "wine/support/wine_graph.h"

#include <condition_variable>
#include <mutex>

namespace {

// Media Foundation for the whole test process, after COM.
struct MfInit {
    MfInit()
        : hrCom(CoInitializeEx(nullptr, COINIT_MULTITHREADED)),
          hrMf(MFStartup(MF_VERSION, MFSTARTUP_FULL)) {}
    // Shutdown runs in the reverse order of startup, and each part only if its own start
    // succeeded, since the calls have to balance.
    ~MfInit() {
        if (SUCCEEDED(hrMf)) {
            MFShutdown();
        }
        if (SUCCEEDED(hrCom)) {
            CoUninitialize();
        }
    }
    // Members are initialised in the order they are declared, so hrCom has to stay ahead of hrMf
    // for COM to start first.
    HRESULT hrCom;
    HRESULT hrMf;
} g_mfInit;

HMODULE MfModule() {
    // The library is loaded on first use and never freed, so addresses taken from it stay good for
    // the life of the process.
    static HMODULE h = LoadLibraryW(L"KvTrksMf.dll");
    return h;
}

template <class F> F MfExport(const char* pszName) {
    // The result is null when the export cannot be found, and callers test for that before calling
    // it.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(MfModule(), pszName)));
}

} // namespace

HRESULT MfCreateSource(IUnknown* pTracks, IMFMediaSource** ppSource) {
    *ppSource = nullptr;
    // Asking the DLL directly means the class does not have to be registered. A null pTracks gives
    // a source without tracks. On success the caller owns one reference, and on failure *ppSource
    // stays null.
    auto pfn = MfExport<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    if (pfn == nullptr) {
        return E_FAIL;
    }
    CComRef<IClassFactory> pFactory;
    HRESULT hr = pfn(CLSID_KvTracksMediaSource, IID_IClassFactory, pFactory.AsVoid());
    if (FAILED(hr)) {
        return hr;
    }
    CComRef<IMFMediaSource> pSource;
    hr = pFactory->CreateInstance(nullptr, IID_IMFMediaSource, pSource.AsVoid());
    if (FAILED(hr)) {
        return hr;
    }
    if (pTracks != nullptr) {
        CComRef<IKvTracksReader> pControl;
        hr = pSource->QueryInterface(IID_IKvTracksReader, pControl.AsVoid());
        if (SUCCEEDED(hr)) {
            hr = pControl->SetTracks(pTracks);
        }
        if (FAILED(hr)) {
            // A media source has to be shut down before its last reference goes, because Release
            // alone need not free what it holds.
            pSource->Shutdown();
            return hr;
        }
    }
    // This reference is the caller's. The local one is given up when the function returns.
    pSource->AddRef();
    *ppSource = pSource.Get();
    return S_OK;
}

HRESULT MfCanUnloadNow() {
    auto pfn = MfExport<HRESULT(STDAPICALLTYPE*)()>("DllCanUnloadNow");
    return pfn == nullptr ? E_FAIL : pfn();
}

MfPiece MfPieceOf(IMFSample* pSample) {
    MfPiece piece;
    CComRef<IMFMediaBuffer> pBuffer;
    // A sample may hold several buffers, and this joins them into one. If it or the lock fails,
    // the piece keeps its stamps but has no bytes, so comparing contents shows it.
    if (SUCCEEDED(pSample->ConvertToContiguousBuffer(&pBuffer))) {
        BYTE* p = nullptr;
        DWORD cb = 0;
        if (SUCCEEDED(pBuffer->Lock(&p, nullptr, &cb))) {
            piece.bytes.assign(p, p + cb);
            pBuffer->Unlock();
        }
    }
    pSample->GetSampleTime(&piece.time);
    pSample->GetSampleDuration(&piece.duration);
    UINT32 v = 0;
    // A sample without the attribute reads as false, the same as one that has it set to 0.
    piece.discontinuity =
        SUCCEEDED(pSample->GetUINT32(MFSampleExtension_Discontinuity, &v)) && v != 0;
    v = 0;
    piece.cleanPoint = SUCCEEDED(pSample->GetUINT32(MFSampleExtension_CleanPoint, &v)) && v != 0;
    return piece;
}

void MfNextEvent(IMFMediaEventGenerator* pGen, CComRef<IMFMediaEvent>& pEvent, DWORD dwTimeoutMs) {
    // The count goes up once for each sleep of about a millisecond, so the timeout is approximate,
    // and 0 means a single try. Errors other than an empty queue end the wait at once. The caller
    // sees either case as an empty pEvent.
    for (DWORD waited = 0;; ++waited) {
        const HRESULT hr = pGen->GetEvent(MF_EVENT_FLAG_NO_WAIT, &pEvent);
        if (hr == S_OK || hr != MF_E_NO_EVENTS_AVAILABLE || waited >= dwTimeoutMs) {
            break;
        }
        Sleep(1);
    }
}

MediaEventType MfNextEventType(IMFMediaEventGenerator* pGen, HRESULT* phrStatus, PROPVARIANT* pvar,
                               DWORD dwTimeoutMs) {
    CComRef<IMFMediaEvent> pEvent;
    MfNextEvent(pGen, pEvent, dwTimeoutMs);
    // With no event the type is 0, and phrStatus and pvar are left as the caller set them.
    if (!pEvent) {
        return 0;
    }
    MediaEventType met = 0;
    pEvent->GetType(&met);
    if (phrStatus != nullptr) {
        pEvent->GetStatus(phrStatus);
    }
    if (pvar != nullptr) {
        pEvent->GetValue(pvar);
    }
    return met;
}

bool MfNoEventNow(IMFMediaEventGenerator* pGen) {
    CComRef<IMFMediaEvent> pEvent;
    // This is not a peek: an event that is waiting is taken off the queue. An error, such as the
    // one after shutdown, also gives false.
    return pGen->GetEvent(MF_EVENT_FLAG_NO_WAIT, &pEvent) == MF_E_NO_EVENTS_AVAILABLE;
}

PROPVARIANT MfTime(LONGLONG rt) {
    PROPVARIANT var;
    PropVariantInit(&var);
    // A 64-bit integer in 100 ns units is the form that positions take. It owns no memory, so
    // callers need not clear it.
    var.vt = VT_I8;
    var.hVal.QuadPart = rt;
    return var;
}

HRESULT MfReadAllSync(IMFMediaSource* pSource, std::vector<MfPiece>& pieces,
                      const LONGLONG* prtSeek) {
    CComRef<IMFSourceReader> pReader;
    HRESULT hr = MFCreateSourceReaderFromMediaSource(pSource, nullptr, &pReader);
    if (FAILED(hr)) {
        return hr;
    }
    // A null prtSeek reads from where the source starts.
    if (prtSeek != nullptr) {
        PROPVARIANT var = MfTime(*prtSeek);
        hr = pReader->SetCurrentPosition(GUID_NULL, var);
        if (FAILED(hr)) {
            return hr;
        }
    }
    for (;;) {
        DWORD dwFlags = 0;
        LONGLONG rt = 0;
        CComRef<IMFSample> pSample;
        hr = pReader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &dwFlags, &rt,
                                 &pSample);
        if (FAILED(hr)) {
            return hr;
        }
        // A read can succeed without a sample, at the end of the stream for one. The sample is
        // taken before the flags are looked at, so one that arrives together with a flag is kept.
        if (pSample) {
            pieces.push_back(MfPieceOf(pSample.Get()));
        }
        if (dwFlags & MF_SOURCE_READERF_ERROR) {
            return E_FAIL;
        }
        if (dwFlags & MF_SOURCE_READERF_ENDOFSTREAM) {
            return S_OK;
        }
    }
}

namespace {

// The async reader's callback: each sample recorded, the next read asked
// for until the end of the stream.
class CReadCallback : public IMFSourceReaderCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFSourceReaderCallback)) {
            *ppv = static_cast<IMFSourceReaderCallback*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // As the counts are fixed, the reader does not keep this object alive. It has to outlast the
    // reader.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    // Each call asks for the next read, so one read is outstanding at a time and the pieces stay
    // in stream order.
    STDMETHODIMP OnReadSample(HRESULT hrStatus, DWORD /*dwStreamIndex*/, DWORD dwStreamFlags,
                              LONGLONG /*llTimestamp*/, IMFSample* pSample) override {
        if (pSample != nullptr) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pieces.push_back(MfPieceOf(pSample));
        }
        if (FAILED(hrStatus) ||
            (dwStreamFlags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR)) != 0) {
            // A failed status is passed on as it is, an error flag alone becomes E_FAIL, and a
            // plain end of stream gives S_OK.
            Finish(FAILED(hrStatus)                            ? hrStatus
                   : (dwStreamFlags & MF_SOURCE_READERF_ERROR) ? E_FAIL
                                                               : S_OK);
            return S_OK;
        }
        // In asynchronous mode the output pointers must be null, as the results come through
        // OnReadSample. The lock is not held here, and Finish takes it itself, which a std::mutex
        // would not allow twice on one thread.
        const HRESULT hr = m_pReader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr,
                                                 nullptr, nullptr, nullptr);
        if (FAILED(hr)) {
            Finish(hr);
        }
        return S_OK;
    }
    STDMETHODIMP OnFlush(DWORD) override { return S_OK; }
    STDMETHODIMP OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

    void Finish(HRESULT hr) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_hr = hr;
        m_bDone = true;
        m_done.notify_all();
    }
    HRESULT Wait(DWORD dwTimeoutMs) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The flag is tested under the lock, so a Finish that came before the wait is not missed
        // and a stray wake-up does not end it.
        if (!m_done.wait_for(lock, std::chrono::milliseconds(dwTimeoutMs),
                             [this] { return m_bDone; })) {
            return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
        }
        return m_hr;
    }

    // A plain pointer without a reference, set by MfReadAllAsync, which owns the reader.
    IMFSourceReader* m_pReader = nullptr;
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_bDone = false;
    HRESULT m_hr = S_OK;
    std::vector<MfPiece> m_pieces;
};

} // namespace

HRESULT MfReadAllAsync(IMFMediaSource* pSource, std::vector<MfPiece>& pieces) {
    CReadCallback callback;
    CComRef<IMFAttributes> pAttributes;
    HRESULT hr = MFCreateAttributes(&pAttributes, 1);
    if (FAILED(hr)) {
        return hr;
    }
    pAttributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, &callback);
    CComRef<IMFSourceReader> pReader;
    hr = MFCreateSourceReaderFromMediaSource(pSource, pAttributes.Get(), &pReader);
    if (FAILED(hr)) {
        return hr;
    }
    // This has to be set before the first read, because OnReadSample may run on another thread at
    // once and uses it.
    callback.m_pReader = pReader.Get();
    hr = pReader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, nullptr, nullptr,
                             nullptr);
    if (SUCCEEDED(hr)) {
        hr = callback.Wait(60000);
    }
    // The reader goes first because it still points at the callback on this stack.
    pReader.Reset();
    std::lock_guard<std::mutex> lock(callback.m_lock);
    // The list is replaced, not added to as in MfReadAllSync, and it is filled on failure too,
    // with the pieces that came before it.
    pieces = callback.m_pieces;
    return hr;
}

HRESULT FilterPieces(IUnknown* pTracks, std::vector<MfPiece>& pieces, LONGLONG rtStop) {
    CWineGraph g;
    HRESULT hr = g.Create(pTracks);
    if (SUCCEEDED(hr)) {
        hr = g.ConnectDirect();
    }
    if (SUCCEEDED(hr)) {
        // Without a clock the graph runs as fast as it can instead of in real time.
        hr = g.RemoveClock();
    }
    // A negative rtStop leaves the stop position alone.
    if (SUCCEEDED(hr) && rtStop >= 0) {
        LONGLONG start = 0;
        LONGLONG stop = rtStop;
        hr = g.Seeking()->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                       AM_SEEKING_AbsolutePositioning);
    }
    if (FAILED(hr)) {
        return hr;
    }
    // Any other outcome, a timeout included, is a failure, and no pieces are added.
    if (g.RunToCompletion(60000) != EC_COMPLETE) {
        return E_FAIL;
    }
    for (const GrabbedSample& s : g.Samples()) {
        MfPiece piece;
        piece.bytes = s.bytes;
        piece.time = s.start;
        // The graph's samples carry a start and a stop, while a piece holds a time and a duration:
        // 200000 to 300000 becomes time 200000, duration 100000.
        piece.duration = s.stop - s.start;
        piece.discontinuity = s.discontinuity;
        piece.cleanPoint = s.syncPoint;
        pieces.push_back(std::move(piece));
    }
    return S_OK;
}
