// Smoke: the media engine opens a kvtracks: URL through the scheme handler,
// reaches "can play", plays the audio and ends. (Wine's engine truncates the
// duration to whole seconds and cannot seek: nothing more is checked.)
#include "mf/support/mf_rig.h"
#include "support/test_engine.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <condition_variable>
#include <oleauto.h>

// The media engine's interfaces as far as the test uses them, declared from
// their documentation in slot order (mingw-w64 10 has no mfmediaengine.h).
struct IMFMediaEngineNotify : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EventNotify(DWORD event, DWORD_PTR param1, DWORD param2) = 0;
};
// Calls go through the vtable by position, so every method up to the last one used must stay, in
// this order, even if the test never calls it. SetSource, for example, is the fourth here and
// follows the three of IUnknown; dropping one above it would send the call to another method.
struct IMFMediaEngine : public IUnknown {
    // Interfaces the test has no use for are declared as plain IUnknown pointers, and enumerations
    // as int; the arguments are passed the same way.
    virtual HRESULT STDMETHODCALLTYPE GetError(IUnknown** ppError) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetErrorCode(int error) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSourceElements(IUnknown* pSrcElements) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSource(BSTR pUrl) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentSource(BSTR* ppUrl) = 0;
    virtual USHORT STDMETHODCALLTYPE GetNetworkState() = 0;
    virtual int STDMETHODCALLTYPE GetPreload() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreload(int preload) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBuffered(IUnknown** ppBuffered) = 0;
    virtual HRESULT STDMETHODCALLTYPE Load() = 0;
    virtual HRESULT STDMETHODCALLTYPE CanPlayType(BSTR type, int* pAnswer) = 0;
    virtual USHORT STDMETHODCALLTYPE GetReadyState() = 0;
    virtual BOOL STDMETHODCALLTYPE IsSeeking() = 0;
    virtual double STDMETHODCALLTYPE GetCurrentTime() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentTime(double seekTime) = 0;
    virtual double STDMETHODCALLTYPE GetStartTime() = 0;
    virtual double STDMETHODCALLTYPE GetDuration() = 0;
    virtual BOOL STDMETHODCALLTYPE IsPaused() = 0;
    virtual double STDMETHODCALLTYPE GetDefaultPlaybackRate() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultPlaybackRate(double rate) = 0;
    virtual double STDMETHODCALLTYPE GetPlaybackRate() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPlaybackRate(double rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPlayed(IUnknown** ppPlayed) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSeekable(IUnknown** ppSeekable) = 0;
    virtual BOOL STDMETHODCALLTYPE IsEnded() = 0;
    virtual BOOL STDMETHODCALLTYPE GetAutoPlay() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAutoPlay(BOOL autoPlay) = 0;
    virtual BOOL STDMETHODCALLTYPE GetLoop() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLoop(BOOL loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE Play() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual BOOL STDMETHODCALLTYPE GetMuted() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMuted(BOOL muted) = 0;
    virtual double STDMETHODCALLTYPE GetVolume() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVolume(double volume) = 0;
    virtual BOOL STDMETHODCALLTYPE HasVideo() = 0;
    virtual BOOL STDMETHODCALLTYPE HasAudio() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNativeVideoSize(DWORD* cx, DWORD* cy) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVideoAspectRatio(DWORD* cx, DWORD* cy) = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;
};
// Only the first slot is called, so methods after it can be left out without shifting anything.
struct IMFMediaEngineClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(DWORD dwFlags, IMFAttributes* pAttr,
                                                     IMFMediaEngine** ppPlayer) = 0;
};

namespace {

const CLSID kClsidMediaEngineFactory = {
    0xb44392da, 0x499b, 0x446b, {0xa4, 0xcb, 0x00, 0x5f, 0xea, 0xd0, 0xe6, 0xd5}};
const IID kIidMediaEngineFactory = {
    0x4d645ace, 0x26aa, 0x4688, {0x9b, 0xe1, 0xdf, 0x35, 0x16, 0x99, 0x0b, 0x93}};
const IID kIidMediaEngineNotify = {
    0xfee7c112, 0xe776, 0x42b5, {0x9b, 0xbf, 0x00, 0x48, 0x52, 0x4e, 0x2b, 0xd5}};
// Attribute key under which the notify object is handed to the class factory.
const GUID kEngineCallback = {
    0xc60381b8, 0x83a4, 0x41f8, {0xa3, 0xd0, 0xde, 0x05, 0x07, 0x68, 0x49, 0xa9}};
constexpr DWORD kAudioOnly = 0x1;
constexpr DWORD kEventError = 5, kEventCanPlay = 14, kEventEnded = 19;

// Records every event the media engine reports and lets the test wait for one. EventNotify appends
// under the lock and wakes the waiter, and WaitFor searches the whole record, so an event that
// arrived before the wait began still counts.
class CNotify : public IMFMediaEngineNotify {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kIidMediaEngineNotify)) {
            *ppv = static_cast<IMFMediaEngineNotify*>(this);
            // Returned without AddRef, as the counts below are constants.
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so reference counts do not govern its life: it is
    // never deleted and must outlast the media engine.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP EventNotify(DWORD event, DWORD_PTR, DWORD) override {
        // The media engine calls from its own threads while the test thread waits.
        std::lock_guard<std::mutex> lock(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
        return S_OK;
    }
    // An error event ends the wait early instead of using up the timeout, and Seen then decides
    // the result. With only kEventError recorded, a wait for kEventCanPlay wakes at once and
    // returns false.
    bool WaitFor(DWORD event, int ms) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (DWORD e : m_events) {
                if (e == event || e == kEventError) {
                    return true;
                }
            }
            return false;
        }) && Seen(event);
    }
    // Takes no lock itself: WaitFor calls it with m_lock held, and locking a std::mutex again on
    // the same thread would be undefined behaviour.
    bool Seen(DWORD event) {
        for (DWORD e : m_events) {
            if (e == event) {
                return true;
            }
        }
        return false;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<DWORD> m_events;
};

TEST(MfMediaEngine, PlaysAKvtracksUrlToTheEnd) {
    CWatchdog watchdog(60);
    TestEngineConfig config;
    config.sampleRate = 48000;
    config.lengthFrames = 48000;
    CTestEngine* pEngine = CTestEngine::Create(config);
    // Declared outside the block below so that it is destroyed after the media engine references
    // inside it.
    CNotify notify;
    {
        // A source made without an engine, used only to reach the scheme interface.
        CComRef<IMFMediaSource> pHost;
        ASSERT_EQ(MfCreateSource(nullptr, &pHost), S_OK);
        CComRef<IKvTracksScheme> pScheme;
        ASSERT_EQ(pHost->QueryInterface(IID_IKvTracksScheme, pScheme.AsVoid()), S_OK);
        // The published name is the part of the URL after the colon, so it must match the one
        // given to SetSource.
        ASSERT_EQ(pScheme->PublishTracks(L"engine1", pEngine->Unknown()), S_OK);
        CComRef<IMFActivate> pActivate;
        ASSERT_EQ(pScheme->GetSchemeHandlerActivate(&pActivate), S_OK);
        // Registers the handler for this process only, and has to come before SetSource, which
        // resolves the URL.
        ASSERT_EQ(MFRegisterLocalSchemeHandler(KVTRACKS_URL_SCHEME, pActivate.Get()), S_OK);

        CComRef<IMFMediaEngineClassFactory> pFactory;
        ASSERT_EQ(CoCreateInstance(kClsidMediaEngineFactory, nullptr, CLSCTX_INPROC_SERVER,
                                   kIidMediaEngineFactory, pFactory.AsVoid()),
                  S_OK);
        CComRef<IMFAttributes> pAttributes;
        ASSERT_EQ(MFCreateAttributes(&pAttributes, 1), S_OK);
        // The callback must be in the attributes before CreateInstance, which takes it from there.
        ASSERT_EQ(pAttributes->SetUnknown(kEngineCallback, &notify), S_OK);
        CComRef<IMFMediaEngine> pMediaEngine;
        ASSERT_EQ(pFactory->CreateInstance(kAudioOnly, pAttributes.Get(), &pMediaEngine), S_OK);
        BSTR url = SysAllocString(L"kvtracks:engine1");
        EXPECT_EQ(pMediaEngine->SetSource(url), S_OK);
        SysFreeString(url);
        // SetSource returns before the source is loaded, so success is known only from the event,
        // and HasAudio is asked only after it.
        EXPECT_TRUE(notify.WaitFor(kEventCanPlay, 10000));
        EXPECT_TRUE(pMediaEngine->HasAudio());
        EXPECT_EQ(pMediaEngine->Play(), S_OK);
        EXPECT_TRUE(notify.WaitFor(kEventEnded, 20000));
        // WaitFor succeeds if the awaited event was recorded, even with an error beside it, so
        // errors are checked separately.
        EXPECT_FALSE(notify.Seen(kEventError));
        // The media engine is shut down first, as the user of the source, then the name is
        // withdrawn and the host closed. The remaining references go at the end of the block,
        // before the engine's counts are read.
        pMediaEngine->Shutdown();
        pMediaEngine.Reset();
        pScheme->WithdrawTracks(L"engine1");
        pHost->Shutdown();
    }
    EXPECT_EQ(pEngine->LiveReaders(), 0);
    // Reaching zero also shows that the published name no longer holds the engine.
    EXPECT_EQ(pEngine->Release(), 0u);
}

} // namespace
