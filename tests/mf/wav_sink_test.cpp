// The WAV media sink driven directly with the media source's samples (read
// through the source reader) writes the filter's bytes: its data chunk is
// byte for byte what the filter's Sample Grabber receives for the same
// engine. (Wine's sink writer writes nothing over this sink, and the sink
// gets no requests as a session output: the sink is driven by hand.)
#include "mf/support/mf_rig.h"
#include "support/test_engine.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Plays a test engine's audio twice and compares the bytes. The filter's pieces, joined, are the
// expected result; then samples go from the media source through a source reader into the sink's
// one used stream and on to a temporary file. The sink must be finalized before it is shut down
// and the byte stream closed, and only then is the file read back and its data chunk picked out.
// The engine's own counts are checked last, once the scope holding the pipeline has ended.
typedef HRESULT(WINAPI* CreateWaveSinkFn)(IMFByteStream*, IMFMediaType*, IMFMediaSink**);

// The platform's WAV sink factory: in mf.dll on Windows, mfsrcsnk.dll in
// Wine.
CreateWaveSinkFn WaveSinkFactory() {
    // A DLL that loads but lacks the export does not end the search; the next name is tried. The
    // module that has it stays loaded, because the returned pointer leads into its code.
    for (const wchar_t* pszDll : {L"mf.dll", L"mfsrcsnk.dll"}) {
        HMODULE h = LoadLibraryW(pszDll);
        if (h == nullptr) {
            continue;
        }
        FARPROC p = GetProcAddress(h, "MFCreateWAVEMediaSink");
        if (p != nullptr) {
            return reinterpret_cast<CreateWaveSinkFn>(reinterpret_cast<void*>(p));
        }
    }
    return nullptr;
}

// Completes BeginFinalize.
class CFinalizeCallback : public IMFAsyncCallback {
public:
    // The event is manual-reset and starts unsignalled, so a completion that arrives before Wait
    // is not lost. The sink pointer is not counted: the caller's reference must outlive this
    // object.
    explicit CFinalizeCallback(IMFFinalizableMediaSink* pSink)
        : m_pSink(pSink), m_hDone(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CFinalizeCallback() { CloseHandle(m_hDone); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMFAsyncCallback)) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are fixed because the object lives on the test's stack; no Release may delete it.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    // Runs when the sink has finished. The result is stored before the event is set, so a Wait
    // that the event wakes reads the final value and not E_PENDING.
    STDMETHODIMP Invoke(IMFAsyncResult* pResult) override {
        m_hr = m_pSink->EndFinalize(pResult);
        SetEvent(m_hDone);
        return S_OK;
    }
    // Gives EndFinalize's result, or E_FAIL when nothing completes within 10 seconds.
    HRESULT Wait() { return WaitForSingleObject(m_hDone, 10000) == WAIT_OBJECT_0 ? m_hr : E_FAIL; }

private:
    IMFFinalizableMediaSink* m_pSink;
    HANDLE m_hDone;
    HRESULT m_hr = E_PENDING;
};

std::vector<BYTE> ReadWholeFile(const std::wstring& path) {
    std::vector<BYTE> bytes;
    // Sharing for write as well lets the open succeed even if a handle with write access is still
    // open.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return bytes;
    }
    BYTE buffer[65536];
    DWORD cb = 0;
    // At the end of the file ReadFile succeeds with zero bytes, which ends the loop; a failed read
    // ends it too, with the bytes read so far.
    while (ReadFile(h, buffer, sizeof(buffer), &cb, nullptr) && cb != 0) {
        bytes.insert(bytes.end(), buffer, buffer + cb);
    }
    CloseHandle(h);
    return bytes;
}

// The data chunk of a RIFF WAVE file, or nothing.
std::vector<BYTE> DataChunk(const std::vector<BYTE>& file) {
    // Skips "RIFF", the size and "WAVE", 4 bytes each. With a 16-byte format chunk next, the
    // following chunk starts at 12 + 8 + 16 = 36 and its contents at 44.
    size_t off = 12;
    while (off + 8 <= file.size()) {
        uint32_t cb = 0;
        std::memcpy(&cb, &file[off + 4], 4);
        if (std::memcmp(&file[off], "data", 4) == 0) {
            // A size that runs past the end of the file is cut to what is there.
            const size_t end = off + 8 + cb <= file.size() ? off + 8 + cb : file.size();
            return std::vector<BYTE>(file.begin() + off + 8, file.begin() + end);
        }
        // Chunks are padded to an even length that their size field leaves out: a size of 5
        // advances by 8 + 5 + 1 = 14.
        off += 8 + cb + (cb & 1);
    }
    return {};
}

TEST(MfWavSink, DrivenDirectlyItGetsTheFiltersBytes) {
    CWatchdog watchdog(60);
    CreateWaveSinkFn pfnCreate = WaveSinkFactory();
    ASSERT_NE(pfnCreate, nullptr);
    TestEngineConfig config;
    config.sampleRate = 44100;
    config.lengthFrames = 44100 * 2;
    CTestEngine* pEngine = CTestEngine::Create(config);
    std::vector<MfPiece> filter;
    ASSERT_EQ(FilterPieces(pEngine->Unknown(), filter), S_OK);
    // Joined into one run, so it does not matter where either pipeline cuts its samples.
    std::vector<BYTE> want;
    for (const MfPiece& p : filter) {
        want.insert(want.end(), p.bytes.begin(), p.bytes.end());
    }

    WCHAR wszDir[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, wszDir), 0u);
    // The process id keeps test processes that run at the same time off each other's file.
    const std::wstring path = std::wstring(wszDir) + L"kv_mf_wav_sink_" +
                              std::to_wstring(GetCurrentProcessId()) + L".wav";
    {
        CComRef<IMFMediaSource> pSource;
        ASSERT_EQ(MfCreateSource(pEngine->Unknown(), &pSource), S_OK);
        CComRef<IMFSourceReader> pReader;
        ASSERT_EQ(MFCreateSourceReaderFromMediaSource(pSource.Get(), nullptr, &pReader), S_OK);
        CComRef<IMFMediaType> pType;
        ASSERT_EQ(pReader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &pType), S_OK);
        CComRef<IMFByteStream> pFile;
        ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST,
                               MF_FILEFLAGS_NONE, path.c_str(), &pFile),
                  S_OK);
        CComRef<IMFMediaSink> pSink;
        ASSERT_EQ(pfnCreate(pFile.Get(), pType.Get(), &pSink), S_OK);
        CComRef<IMFStreamSink> pStreamSink;
        ASSERT_EQ(pSink->GetStreamSinkByIndex(0, &pStreamSink), S_OK);
        for (;;) {
            DWORD dwFlags = 0;
            LONGLONG rt = 0;
            CComRef<IMFSample> pSample;
            ASSERT_EQ(pReader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &dwFlags,
                                          &rt, &pSample),
                      S_OK);
            // ReadSample can succeed without a sample, as at the end of the stream. The flag is
            // tested afterwards, so a sample that came with it would still be written.
            if (pSample) {
                ASSERT_EQ(pStreamSink->ProcessSample(pSample.Get()), S_OK);
            }
            if (dwFlags & MF_SOURCE_READERF_ENDOFSTREAM) {
                break;
            }
        }
        CComRef<IMFFinalizableMediaSink> pFinalizable;
        ASSERT_EQ(pSink->QueryInterface(IID_IMFFinalizableMediaSink, pFinalizable.AsVoid()), S_OK);
        CFinalizeCallback callback(pFinalizable.Get());
        // Finalizing is asynchronous; the wait below keeps the sink and the file open until it is
        // done.
        ASSERT_EQ(pFinalizable->BeginFinalize(&callback, nullptr), S_OK);
        EXPECT_EQ(callback.Wait(), S_OK);
        pSink->Shutdown();
        pFile->Close();
        pReader.Reset();
        // The result is not checked, since letting go of the reader may already have shut the
        // source down.
        pSource->Shutdown();
    }
    const std::vector<BYTE> file = ReadWholeFile(path);
    DeleteFileW(path.c_str());
    // 44 bytes is the smallest header before any audio (12 + 24 + 8); the check also keeps the
    // comparison below within the buffer.
    ASSERT_GT(file.size(), 44u);
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(DataChunk(file), want);
    EXPECT_EQ(pEngine->LiveReaders(), 0);
    EXPECT_EQ(pEngine->Release(), 0u);
}

} // namespace
