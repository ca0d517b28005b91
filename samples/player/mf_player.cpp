// The same two-track engine through Media Foundation: loads KvTrksMf.dll
// from beside itself (no registration), hands the media source the engine
// and reads it with the source reader.
//
//   mf_player   checks every frame of a whole run and its times (media
//               positions from 0); then, with a stop at 2 s set through
//               IKvMediaSourceStop, a seek to 1 s (SetCurrentPosition):
//               the frames from 1 s to 2 s, the first sample at 1 s and
//               marked a discontinuity; then a seek to 0.5 s after that end
//               of stream plays again, to the same stop
//
// Exits 0 when every check holds, 1 when one failed (each is printed), 2
// when the source could not be made or read.
#include <windows.h>
#include <tlhelp32.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <wrl/client.h>

#include <KvTrksRd/KvTrksMf.h> // the ids come from KvTrksRd::ids
#include <KvTrksRd/KvTrksRd.h>

#include "two_track_engine.h"

#include <cstdio>
#include <cstring>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

const LONGLONG kSecond = 10000000;
const DWORD kFrameBytes = TwoTrackEngine::kChannels * sizeof(float);

int g_failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::printf("mf_player: line %d: %s\n", __LINE__, #cond);                              \
            ++g_failures;                                                                          \
        }                                                                                          \
    } while (0)

// Wine 8's 32-bit builds crash a process that exits while one of its
// threads is still starting (the exit reaches a thread whose start-up
// handshake with the Wine server has not finished), and Media Foundation
// starts its work-queue threads on demand, also while it shuts down (one
// run in thirty of this program, without the wait, died at its exit on a
// busy machine, after all its output). So main waits, as the project's test
// programs do, until every thread the system lists for the
// process has started; a thread has started once the loader has called
// the executable's TLS callbacks for it. (Windows needs none of this.)
volatile LONG g_lStartedThreads = 1; // the main thread counts from the start

void NTAPI ThreadNotice(PVOID, DWORD dwReason, PVOID) {
    if (dwReason == DLL_THREAD_ATTACH) {
        InterlockedIncrement(&g_lStartedThreads);
    } else if (dwReason == DLL_THREAD_DETACH) {
        InterlockedDecrement(&g_lStartedThreads);
    }
}

LONG ListedThreads() {
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    LONG lCount = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore;
         bMore = Thread32Next(hSnapshot, &entry)) {
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ++lCount;
        }
    }
    CloseHandle(hSnapshot);
    return lCount;
}

// At most ten seconds; a thread that has ended but is still listed only
// delays the answer until it is gone.
void WaitForThreadsStarted() {
    for (DWORD dwStart = GetTickCount(); GetTickCount() - dwStart < 10000; Sleep(1)) {
        const LONG lListed = ListedThreads();
        if (lListed < 0 || InterlockedCompareExchange(&g_lStartedThreads, 0, 0) >= lListed) {
            return;
        }
    }
}

// The time of a frame, as the source stamps it: truncated to 100 ns.
LONGLONG TimeOfFrame(LONGLONG llFrame) {
    return llFrame * kSecond / TwoTrackEngine::kSampleRate;
}

// One run as the source reader delivered it, to the end of the stream.
struct Run {
    std::vector<BYTE> bytes;
    LONGLONG rtFirst = -1; // the first sample's time
    bool bFirstDiscontinuity = false;
    bool bContiguous = true; // each sample starts where the one before ended
    LONGLONG rtEnd = 0;      // the last sample's time plus its duration
    size_t cSamples = 0;
};

HRESULT ReadToTheEnd(IMFSourceReader* pReader, Run& run) {
    for (;;) {
        DWORD dwFlags = 0;
        LONGLONG rt = 0;
        ComPtr<IMFSample> sample;
        HRESULT hr = pReader->ReadSample(DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM), 0, nullptr,
                                         &dwFlags, &rt, &sample);
        if (FAILED(hr)) {
            return hr;
        }
        if (dwFlags & MF_SOURCE_READERF_ERROR) {
            return E_FAIL;
        }
        if (sample) {
            LONGLONG rtTime = 0, rtDuration = 0;
            sample->GetSampleTime(&rtTime);
            sample->GetSampleDuration(&rtDuration);
            if (run.cSamples++ == 0) {
                run.rtFirst = rtTime;
                UINT32 v = 0;
                run.bFirstDiscontinuity =
                    SUCCEEDED(sample->GetUINT32(MFSampleExtension_Discontinuity, &v)) && v != 0;
            } else if (rtTime != run.rtEnd) {
                run.bContiguous = false;
            }
            run.rtEnd = rtTime + rtDuration;
            ComPtr<IMFMediaBuffer> buffer;
            BYTE* p = nullptr;
            DWORD cb = 0;
            if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) ||
                FAILED(buffer->Lock(&p, nullptr, &cb))) {
                return E_FAIL;
            }
            run.bytes.insert(run.bytes.end(), p, p + cb);
            buffer->Unlock();
        }
        if (dwFlags & MF_SOURCE_READERF_ENDOFSTREAM) {
            return S_OK;
        }
    }
}

// Every byte is the engine's mix from frame llFirst on, llFrames frames;
// the first sample lies at llFirst's time, and the last ends at most one
// unit per sample before the exact end (each sample's duration is truncated
// to whole units and the next time follows from it, as in the filter).
bool Holds(const Run& run, LONGLONG llFirst, LONGLONG llFrames) {
    if (run.bytes.size() != static_cast<size_t>(llFrames) * kFrameBytes) {
        std::printf("mf_player: %zu bytes, expected %lld frames\n", run.bytes.size(),
                    static_cast<long long>(llFrames));
        return false;
    }
    for (LONGLONG i = 0; i < llFrames; ++i) {
        for (int ch = 0; ch < TwoTrackEngine::kChannels; ++ch) {
            float v;
            std::memcpy(&v, &run.bytes[(i * TwoTrackEngine::kChannels + ch) * sizeof(float)],
                        sizeof v);
            if (v != TwoTrackEngine::ExpectedSample(llFirst + i, ch)) {
                std::printf("mf_player: frame %lld channel %d differs\n",
                            static_cast<long long>(llFirst + i), ch);
                return false;
            }
        }
    }
    const LONGLONG rtBehind = TimeOfFrame(llFirst + llFrames) - run.rtEnd;
    if (run.rtFirst != TimeOfFrame(llFirst) || !run.bContiguous || rtBehind < 0 ||
        rtBehind > static_cast<LONGLONG>(run.cSamples)) {
        std::printf("mf_player: first time %lld (expected %lld), end %lld, %zu samples%s\n",
                    static_cast<long long>(run.rtFirst),
                    static_cast<long long>(TimeOfFrame(llFirst)), static_cast<long long>(run.rtEnd),
                    run.cSamples, run.bContiguous ? "" : ", with gaps");
        return false;
    }
    return true;
}

PROPVARIANT Position(LONGLONG rt) {
    PROPVARIANT var;
    PropVariantInit(&var);
    var.vt = VT_I8;
    var.hVal.QuadPart = rt;
    return var;
}

// A new media source from the DLL beside this program: its class factory,
// no registration.
ComPtr<IMFMediaSource> CreateSource() {
    ComPtr<IMFMediaSource> source;
    HMODULE hModule = LoadLibraryW(L"KvTrksMf.dll");
    if (hModule == nullptr) {
        return source;
    }
    typedef HRESULT(STDAPICALLTYPE * PfnGetClassObject)(REFCLSID, REFIID, void**);
    auto pfnGet = reinterpret_cast<PfnGetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(hModule, "DllGetClassObject")));
    ComPtr<IClassFactory> factory;
    if (pfnGet != nullptr && SUCCEEDED(pfnGet(CLSID_KvTracksMediaSource, IID_PPV_ARGS(&factory)))) {
        factory->CreateInstance(nullptr, IID_PPV_ARGS(&source));
    }
    // The DLL stays loaded: FreeLibrary only once DllCanUnloadNow says S_OK.
    return source;
}

int Play(IMFMediaSource* pSource) {
    ComPtr<IKvMediaSourceStop> stop;
    CHECK(pSource->QueryInterface(IID_PPV_ARGS(&stop)) == S_OK);
    if (!stop) {
        return 1;
    }
    // The reader describes the source (CreatePresentationDescriptor): the
    // engine's format and length are read now, once.
    ComPtr<IMFSourceReader> reader;
    if (FAILED(MFCreateSourceReaderFromMediaSource(pSource, nullptr, &reader))) {
        std::printf("mf_player: no source reader over the media source\n");
        return 2;
    }
    // The one media type: the engine's 44.1 kHz stereo float, as the
    // filter's pin offers it.
    ComPtr<IMFMediaType> type;
    GUID subtype = GUID_NULL;
    UINT32 rate = 0, channels = 0;
    CHECK(reader->GetCurrentMediaType(DWORD(MF_SOURCE_READER_FIRST_AUDIO_STREAM), &type) == S_OK);
    CHECK(type && type->GetGUID(MF_MT_SUBTYPE, &subtype) == S_OK &&
          IsEqualGUID(subtype, MFAudioFormat_Float));
    CHECK(type && type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate) == S_OK &&
          rate == UINT32(TwoTrackEngine::kSampleRate));
    CHECK(type && type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &channels) == S_OK &&
          channels == UINT32(TwoTrackEngine::kChannels));
    LONGLONG rtStop = 0;
    CHECK(stop->GetStopPosition(&rtStop) == S_OK && rtStop == TimeOfFrame(TwoTrackEngine::kLength));

    // The whole mix, its times the frames' positions from 0.
    Run whole;
    if (FAILED(ReadToTheEnd(reader.Get(), whole))) {
        std::printf("mf_player: the source reader failed\n");
        return 2;
    }
    CHECK(Holds(whole, 0, TwoTrackEngine::kLength));
    CHECK(whole.bFirstDiscontinuity);

    // A stop at 2 s (for the runs started from now on), then a seek to 1 s:
    // the frames from 44100 to 88200. Unlike the filter's stamps, which
    // start from 0 after each seek, the times are positions: the first
    // sample lies at 1 s.
    CHECK(stop->SetStopPosition(2 * kSecond) == S_OK);
    PROPVARIANT at = Position(1 * kSecond);
    CHECK(reader->SetCurrentPosition(GUID_NULL, at) == S_OK);
    Run seeked;
    CHECK(ReadToTheEnd(reader.Get(), seeked) == S_OK);
    CHECK(Holds(seeked, TwoTrackEngine::kSampleRate, TwoTrackEngine::kSampleRate));
    CHECK(seeked.bFirstDiscontinuity);

    // After the end of the stream a seek plays again, to the same stop.
    at = Position(kSecond / 2);
    CHECK(reader->SetCurrentPosition(GUID_NULL, at) == S_OK);
    Run again;
    CHECK(ReadToTheEnd(reader.Get(), again) == S_OK);
    CHECK(Holds(again, TwoTrackEngine::kSampleRate / 2, 3 * TwoTrackEngine::kSampleRate / 2));

    // Releasing the reader shuts the source down: it has let the engine go
    // and answers MF_E_SHUTDOWN from then on.
    reader.Reset();
    CHECK(stop->SetStopPosition(0) == MF_E_SHUTDOWN);
    CHECK(pSource->Shutdown() == MF_E_SHUTDOWN);
    return g_failures == 0 ? 0 : 1;
}

} // namespace

// The loader calls the callbacks placed between mingw-w64's .CRT$XLA and
// .CRT$XLZ markers for every thread that starts or ends.
extern "C" __attribute__((section(".CRT$XLK"), used)) const PIMAGE_TLS_CALLBACK g_kvThreadNotice =
    ThreadNotice;

int main() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        return 2;
    }
    // Before the first source is made, and until the last is gone.
    if (FAILED(MFStartup(MF_VERSION, MFSTARTUP_FULL))) {
        CoUninitialize();
        return 2;
    }
    int rc = 2;
    {
        ComPtr<IMFMediaSource> source = CreateSource();
        ComPtr<IKvTracksReader> control;
        if (!source || FAILED(source.As(&control))) {
            std::printf("mf_player: KvTrksMf.dll beside the program does not load\n");
        } else {
            // The same setup code as the filter's: the source takes its own
            // reference; ours goes at once.
            IKvTracks* pTracks = TwoTrackEngine::Create();
            CHECK(control->SetTracks(pTracks) == S_OK);
            pTracks->Release();
            rc = Play(source.Get());
        }
    }
    MFShutdown();
    CoUninitialize();
    std::printf("mf_player: source reader, %d failed checks\n", g_failures);
    WaitForThreadsStarted();
    return rc;
}
