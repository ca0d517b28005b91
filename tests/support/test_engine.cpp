/*
 * Scripts a fake track source and hands out readers whose output can be recognised byte by byte.
 * Calls on the engine and on its readers pass through Enter, which logs them, runs the test's hook
 * and applies the failure rules; the call's own work follows if no failure is due. Readers share
 * the engine's configuration, log and counters, and each holds a reference that keeps the engine
 * alive. The engine's mutex is not recursive, so code that holds it must not call Enter, Config or
 * another method that locks.
 */
#include "support/test_engine.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

std::vector<BYTE> DssBlock(BYTE frames, BYTE fill) {
    std::vector<BYTE> block(512, fill);
    // The fill goes in first, so these header bytes have to be written after it.
    block[0] = block[1] = block[3] = 0;
    block[2] = frames;
    block[4] = 6;
    block[5] = 0xFF;
    return block;
}

// Sets only the fields below; bitsPerSample and codedChunks keep what the test gave them.
void SetDssSource(TestEngineConfig& config, LONGLONG llFrames) {
    config.passThrough = TRUE;
    config.extension = "dss";
    config.channels = 1;
    config.sampleRate = 8000;
    config.lengthFrames = llFrames;
    config.codedSampleSize = 512;
}

// Offset 1025 is byte 1 of word 256 (0x00000100), which gives 1. The word is cut to 32 bits, so
// the pattern repeats after 2^34 bytes.
BYTE PatternByte(uint64_t offset) {
    uint32_t word = static_cast<uint32_t>(offset / 4);
    return static_cast<BYTE>(word >> (8 * (offset % 4)));
}

size_t FirstPatternMismatch(const BYTE* p, size_t cb, uint64_t offset) {
    for (size_t i = 0; i < cb; ++i) {
        if (p[i] != PatternByte(offset + i)) {
            return i;
        }
    }
    return cb;
}

uint64_t PatternOffsetAt(const BYTE* p, size_t cb) {
    // The pattern is a run of 32-bit words, so one whole word gives the
    // position; find the word boundary by trying the four alignments.
    for (size_t skip = 0; skip < 4 && skip + 4 <= cb; ++skip) {
        // For data that starts at offset 6, the bytes are 00 00 02 00 00 00 03. With skip 2 the
        // word is 2, so start is 8 and the answer is 8 - 2 = 6. With skip 0 the word is
        // 0x00020000, and the comparison below rejects it at the fifth byte.
        uint32_t word = uint32_t(p[skip]) | uint32_t(p[skip + 1]) << 8 |
                        uint32_t(p[skip + 2]) << 16 | uint32_t(p[skip + 3]) << 24;
        uint64_t start = uint64_t(word) * 4;
        // Testing start against skip first keeps the unsigned subtraction from wrapping. At most
        // 64 bytes are compared, so a match says nothing about later bytes.
        if (start >= skip && FirstPatternMismatch(p, std::min<size_t>(cb, 64), start - skip) ==
                                 std::min<size_t>(cb, 64)) {
            return start - skip;
        }
    }
    // No valid answer can equal this value, because a 32-bit word times 4 stays below 2^34.
    return UINT64_MAX;
}

// A reader of the test engine: pattern data for uncompressed sources, the
// configured chunks for pass-through ones.
class CTestReader : public IKvAudioReader {
public:
    // The reference taken here lets a test release the engine while readers are still open.
    CTestReader(CTestEngine* pEngine, int nMode) : m_pEngine(pEngine), m_nMode(nMode) {
        m_pEngine->AddRef();
        InterlockedIncrement(&m_pEngine->m_cLiveReaders);
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        // IUnknown and IKvAudioReader get the same pointer, as COM identity requires.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKvAudioReader)) {
            *ppv = static_cast<IKvAudioReader*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        LONG c = InterlockedDecrement(&m_cRef);
        if (c == 0) {
            // The log entry and the live count must come before the engine's Release, which may
            // delete the engine if this was its last reference.
            m_pEngine->Enter("ReaderDestroyed");
            InterlockedDecrement(&m_pEngine->m_cLiveReaders);
            m_pEngine->Release();
            delete this;
        }
        return c;
    }

    STDMETHODIMP GetFormat(AM_MEDIA_TYPE* pmt, void* pProfile) override {
        HRESULT hr = m_pEngine->Enter("GetFormat", pmt == nullptr ? "profile" : "type");
        if (FAILED(hr)) {
            return hr;
        }
        // Locked only after Enter has returned, since Enter takes the same mutex.
        std::lock_guard<std::mutex> lock(m_pEngine->m_lock);
        const TestEngineConfig& c = m_pEngine->m_config;
        // A null type selects the profile form of the call: the pointer is stored for ProfilesSeen
        // and is not dereferenced.
        if (pmt == nullptr) {
            m_pEngine->m_profiles.push_back(pProfile);
            return c.profileResult;
        }
        std::memset(pmt, 0, sizeof(*pmt));
        pmt->majortype = c.codedMajor;
        pmt->subtype = c.codedSubtype;
        pmt->formattype = c.codedFormatType;
        pmt->bFixedSizeSamples = TRUE;
        pmt->lSampleSize = c.codedSampleSize;
        if (!c.codedFormat.empty()) {
            // The block comes from the COM task allocator, as is the rule for the format block of
            // an AM_MEDIA_TYPE, so that its receiver can free it. An empty codedFormat leaves the
            // pointer null and the size 0.
            pmt->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(c.codedFormat.size()));
            if (pmt->pbFormat == nullptr) {
                return E_OUTOFMEMORY;
            }
            std::memcpy(pmt->pbFormat, c.codedFormat.data(), c.codedFormat.size());
            pmt->cbFormat = static_cast<ULONG>(c.codedFormat.size());
        }
        if (c.codedFormatSizeWithoutBlock != 0) {
            // Any block copied above is freed before its pointer is dropped; CoTaskMemFree accepts
            // null when there was none.
            CoTaskMemFree(pmt->pbFormat);
            pmt->pbFormat = nullptr;
            pmt->cbFormat = c.codedFormatSizeWithoutBlock;
        }
        // This hook runs with the engine's mutex held, unlike callHook and readHook, so it must
        // not call Configure, FailOn, Calls or anything else that locks the engine.
        if (c.formatHook) {
            c.formatHook();
        }
        return c.codedFormatResult;
    }

    STDMETHODIMP SetRange(LONGLONG* pllStart, LONGLONG* pllEnd) override {
        // A null pointer is logged as -2, which keeps it apart from an explicit -1 in the log.
        HRESULT hr = m_pEngine->Enter("SetRange", std::to_string(pllStart ? *pllStart : -2) + "," +
                                                      std::to_string(pllEnd ? *pllEnd : -2));
        if (FAILED(hr)) {
            return hr;
        }
        // A null start means frame 0, and a null end is stored as -1, which Read takes as the end
        // of the source.
        m_llStart = pllStart ? *pllStart : 0;
        m_llEnd = pllEnd ? *pllEnd : -1;
        m_llPos = m_llStart;
        // Pass-through data starts over from the first chunk whatever the start frame is; only
        // uncompressed reads use the position.
        m_iChunk = 0;
        return S_OK;
    }
    STDMETHODIMP SetReaderOption(int nOption) override {
        return m_pEngine->Enter("SetReaderOption", std::to_string(nOption));
    }
    // Start and Stop change no reader state, and Read does not check for them; a test sees their
    // order in the log.
    STDMETHODIMP Start() override { return m_pEngine->Enter("Start"); }
    STDMETHODIMP SetPlainDownstream(BOOL bPlain) override {
        return m_pEngine->Enter("SetPlainDownstream", std::to_string(bPlain));
    }

    STDMETHODIMP Read(BYTE* pBuffer, DWORD cbRequest, DWORD* pcbRead, double* pAmount) override {
        HRESULT hr = m_pEngine->Enter("Read", std::to_string(cbRequest));
        if (FAILED(hr)) {
            return hr;
        }
        // A copy is used, so no lock is held while data is built and readHook runs, and the hook
        // may therefore reconfigure the engine.
        TestEngineConfig c = m_pEngine->Config();
        // The reader's own buffer: the request, then the guard.
        if (m_staging.size() < size_t(cbRequest) + kGuardBytes) {
            m_staging.resize(size_t(cbRequest) + kGuardBytes);
        }
        // The guard is stamped again on each Read, because its place moves with the request size
        // and the buffer may hold older data there.
        std::memset(m_staging.data() + cbRequest, kGuardByte, kGuardBytes);
        BYTE* const pCaller = pBuffer;
        pBuffer = m_staging.data();
        DWORD cbRead = 0;
        double amount = 0.0;
        if (c.passThrough) {
            // Once the chunks are used up, Read still succeeds and reports 0 bytes, which is how
            // the end of the data shows.
            if (m_iChunk < c.codedChunks.size()) {
                const CodedChunk& chunk = c.codedChunks[m_iChunk++];
                // The index has already moved on, so what does not fit the request is dropped. A
                // 512-byte chunk read with a request of 100 gives 100 bytes, while the amount is
                // still reported as configured.
                cbRead = static_cast<DWORD>(std::min<size_t>(chunk.bytes.size(), cbRequest));
                std::memcpy(pBuffer, chunk.bytes.data(), cbRead);
                amount = chunk.amount;
                m_bContinuous = chunk.continuous;
            }
        } else {
            // Bits are rounded up to whole bytes: 2 channels of 24 bits make 6 bytes a frame, and
            // 2 of 16 bits make 4.
            const DWORD cbFrame = DWORD(c.channels) * DWORD((c.bitsPerSample + 7) / 8);
            // The end is exclusive and is cut to the source length: with 48000 frames, a range of
            // 47000 to 50000 leaves 1000.
            LONGLONG end = m_llEnd < 0 ? c.lengthFrames : std::min(m_llEnd, c.lengthFrames);
            // Hostile ranges and lengths reach here: no overflow in the
            // engine's own arithmetic (the frames left saturate).
            LONGLONG frames = 0;
            // The difference can overflow only when the two signs differ. End INT64_MAX with
            // position -1 saturates to INT64_MAX; a far negative end with a large position gives
            // 0.
            if (__builtin_sub_overflow(end, m_llPos, &frames)) {
                frames = end > m_llPos ? INT64_MAX : 0;
            }
            frames = std::max<LONGLONG>(0, frames);
            // Dividing first shows whether the product would exceed 64 bits, and a zero frame size
            // yields no data and no division by zero.
            uint64_t avail = cbFrame == 0                              ? 0
                             : uint64_t(frames) > UINT64_MAX / cbFrame ? UINT64_MAX
                                                                       : uint64_t(frames) * cbFrame;
            uint64_t n = std::min<uint64_t>(avail, cbRequest);
            if (c.maxBytesPerRead != 0) {
                n = std::min<uint64_t>(n, c.maxBytesPerRead);
            }
            // Unsigned arithmetic makes a negative position wrap in a defined way, where a signed
            // product could overflow.
            uint64_t offset = uint64_t(m_llPos) * cbFrame;
            for (uint64_t i = 0; i < n; ++i) {
                pBuffer[i] = PatternByte(offset + i);
            }
            cbRead = static_cast<DWORD>(n);
            amount = static_cast<double>(n);
            if (cbFrame != 0) {
                // The position counts frames, not bytes: 12000 bytes of 4-byte frames advance it
                // by 3000.
                m_llPos += LONGLONG(n / cbFrame);
            }
        }
        // The inverted value is certain to differ from the guard byte. The cap at kGuardBytes
        // keeps the simulated overrun inside the staging buffer.
        for (DWORD i = 0; i < c.overrunBytes && i < kGuardBytes; ++i) {
            pBuffer[cbRequest + i] = BYTE(~kGuardByte);
        }
        for (size_t i = 0; i < kGuardBytes; ++i) {
            if (pBuffer[cbRequest + i] != kGuardByte) {
                m_pEngine->Enter("ReadOverrun");
                // Returns before the copy, so the caller's buffer, count and amount stay
                // untouched.
                return kReadOverrun;
            }
        }
        // Only the bytes written go to the caller (a hook may report more;
        // the filter must refuse that without reading them).
        if (cbRead != 0) {
            std::memcpy(pCaller, pBuffer, std::min<DWORD>(cbRead, cbRequest));
        }
        // The hook gets the local values after the copy, so tampering changes what is reported but
        // not what was written.
        if (c.readHook) {
            c.readHook(cbRequest, &cbRead, &amount);
        }
        if (pcbRead != nullptr) {
            *pcbRead = cbRead;
        }
        if (pAmount != nullptr) {
            *pAmount = amount;
        }
        return S_OK;
    }

    STDMETHODIMP_(BOOL) IsContinuous() override {
        // The result is dropped because a BOOL cannot carry it; of the scripted failures, only the
        // throwing kinds have an effect here.
        m_pEngine->Enter("IsContinuous");
        return m_bContinuous;
    }
    STDMETHODIMP GetProfile(void* pOut, void* pArg) override {
        HRESULT hr = m_pEngine->Enter("GetProfile");
        if (FAILED(hr)) {
            return hr;
        }
        (void)pArg;
        std::lock_guard<std::mutex> lock(m_pEngine->m_lock);
        if (pOut != nullptr) {
            *static_cast<void**>(pOut) = this;
        }
        return m_pEngine->m_config.profileResult;
    }
    STDMETHODIMP Stop() override { return m_pEngine->Enter("Stop"); }

    int Mode() const { return m_nMode; }

private:
    virtual ~CTestReader() = default;

    CTestEngine* m_pEngine;
    int m_nMode;
    // Starts at 1, the reference that the caller of CreateReader receives and must release.
    volatile LONG m_cRef = 1;
    LONGLONG m_llStart = 0;
    LONGLONG m_llEnd = -1;
    LONGLONG m_llPos = 0;
    size_t m_iChunk = 0;
    // Keeps the flag of the last chunk read; uncompressed reads leave it alone.
    BOOL m_bContinuous = TRUE;
    // The guard after each request, and the reader's own buffer it follows.
    static constexpr size_t kGuardBytes = 64;
    static constexpr BYTE kGuardByte = 0xA5;
    std::vector<BYTE> m_staging;
};

CTestEngine::CTestEngine(const TestEngineConfig& config) : m_config(config) {}

CTestEngine* CTestEngine::Create(const TestEngineConfig& config) {
    return new CTestEngine(config);
}

void CTestEngine::Configure(const std::function<void(TestEngineConfig&)>& change) {
    std::lock_guard<std::mutex> lock(m_lock);
    // The callback runs under the mutex, so it should touch only the configuration it is given and
    // not call the engine.
    change(m_config);
}

TestEngineConfig CTestEngine::Config() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_config;
}

void CTestEngine::FailOn(const std::string& method, HRESULT hr, int times, FailKind kind) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_rules.push_back({method, hr, times, kind, 0});
}

void CTestEngine::FailAt(const std::string& method, int occurrence, HRESULT hr, FailKind kind) {
    std::lock_guard<std::mutex> lock(m_lock);
    // Occurrence 2 lets two matching calls pass and fails the third; with times at 1, the rule is
    // then spent.
    m_rules.push_back({method, hr, 1, kind, occurrence});
}

std::vector<std::string> CTestEngine::Calls() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

size_t CTestEngine::CountCalls(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return size_t(std::count_if(m_calls.begin(), m_calls.end(), [&](const std::string& call) {
        // The match is on the text of the entry, so "Read" also counts "ReadOverrun()" and
        // "ReaderDestroyed(...)"; pass "Read(" to count reads alone.
        return call.compare(0, prefix.size(), prefix) == 0;
    }));
}

void CTestEngine::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The hook's index is the length of the log, so it restarts at 0 after this. Failure rules and
    // stored profiles stay.
    m_calls.clear();
}

std::vector<void*> CTestEngine::ProfilesSeen() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_profiles;
}

HRESULT CTestEngine::Enter(const std::string& method, const std::string& args) {
    FailRule fired{};
    bool hit = false;
    std::function<void(size_t)> callHook;
    size_t index = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        index = m_calls.size();
        // The hook is copied under the lock and called after it is released, so it may use the
        // engine and even replace itself.
        callHook = m_config.callHook;
        m_calls.push_back(method + "(" + args + ")");
        for (FailRule& rule : m_rules) {
            // A rule whose times has reached 0 stays in the list but no longer matches; a negative
            // value is not counted down and so lasts.
            if (rule.method == method && rule.times != 0) {
                if (rule.skip > 0) {
                    --rule.skip;
                    // Going on with the scan lets a later rule for the same method still fail this
                    // call.
                    continue;
                }
                if (rule.times > 0) {
                    --rule.times;
                }
                // A copy is kept because the hook may add rules, which can move the vector's
                // elements.
                fired = rule;
                hit = true;
                break;
            }
        }
    }
    // Runs after the rules were evaluated, so a rule added by the hook first applies to a later
    // call. It also runs for a call that is about to fail.
    if (callHook) {
        callHook(index);
    }
    if (!hit) {
        return S_OK;
    }
    switch (fired.kind) {
    case FailKind::Hresult:
        return fired.hr;
    case FailKind::KorvException:
        throw CKorvException(fired.hr);
    case FailKind::OtherException:
        throw std::runtime_error("test engine failure in " + method);
    }
    return fired.hr;
}

STDMETHODIMP CTestEngine::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // The output is already null here, so a scripted failure or exception leaves no stale pointer
    // with the caller.
    HRESULT hr = Enter("QueryInterface");
    if (FAILED(hr)) {
        return hr;
    }
    // IUnknown goes through IKvTracks, the same base that Unknown uses; the class has two IUnknown
    // bases, and mixing them would break identity comparisons.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKvTracks)) {
        *ppv = static_cast<IKvTracks*>(this);
    } else if (IsEqualIID(riid, IID_IKvTracksSelection) && Config().offerSelection) {
        *ppv = static_cast<IKvTracksSelection*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CTestEngine::AddRef() {
    return InterlockedIncrement(&m_cRef);
}

STDMETHODIMP_(ULONG) CTestEngine::Release() {
    LONG c = InterlockedDecrement(&m_cRef);
    if (c == 0) {
        delete this;
    }
    return c;
}

STDMETHODIMP_(BOOL) CTestEngine::IsPassThroughSource() {
    // The scripted HRESULT is ignored, since the method returns a BOOL; an exception still reaches
    // the caller.
    Enter("IsPassThroughSource");
    return Config().passThrough;
}

STDMETHODIMP CTestEngine::GetSourceExtension(char* pszBuffer, int cchBuffer) {
    HRESULT hr = Enter("GetSourceExtension", std::to_string(cchBuffer));
    if (FAILED(hr)) {
        return hr;
    }
    // Written as told, even without a terminator: the filter must cope.
    std::string ext = Config().extension;
    // "dss" in a buffer of 8 is followed by five zeros, while a buffer of 3 gets no terminator. A
    // size of 0 or less writes nothing.
    for (int i = 0; i < cchBuffer; ++i) {
        pszBuffer[i] = i < int(ext.size()) ? ext[size_t(i)] : '\0';
    }
    return S_OK;
}

// Each getter is logged under its own method name, which is also the name to give FailOn. The
// output is left alone on failure, and p must not be null otherwise.
#define KV_TEST_GETTER(Method, Type, field)                                                        \
    STDMETHODIMP CTestEngine::Method(Type* p) {                                                    \
        HRESULT hr = Enter(#Method);                                                               \
        if (FAILED(hr)) {                                                                          \
            return hr;                                                                             \
        }                                                                                          \
        *p = static_cast<Type>(Config().field);                                                    \
        return S_OK;                                                                               \
    }

KV_TEST_GETTER(GetSampleRate, int, sampleRate)
KV_TEST_GETTER(GetBitsPerSample, int, bitsPerSample)
KV_TEST_GETTER(GetChannelCount, int, channels)
KV_TEST_GETTER(GetLength, LONGLONG, lengthFrames)
KV_TEST_GETTER(GetStartPosition, LONGLONG, startFrame)
KV_TEST_GETTER(GetTrackId, DWORD, trackId)

#undef KV_TEST_GETTER

STDMETHODIMP CTestEngine::GetTrackState(int nKind, BOOL* pbState) {
    HRESULT hr = Enter("GetTrackState", std::to_string(nKind));
    if (FAILED(hr)) {
        return hr;
    }
    // An unknown kind yields FALSE with S_OK, not an error.
    TestEngineConfig c = Config();
    *pbState = nKind == KV_TRACK_STATE_AUDIBLE  ? c.audible
               : nKind == KV_TRACK_STATE_ACTIVE ? c.active
                                                : FALSE;
    return S_OK;
}

STDMETHODIMP CTestEngine::CreateReader(IKvAudioReader** ppReader, int nMode) {
    HRESULT hr = Enter("CreateReader", std::to_string(nMode));
    if (FAILED(hr)) {
        return hr;
    }
    // Checked after Enter, so a call with a null pointer is still logged.
    if (ppReader == nullptr) {
        return E_POINTER;
    }
    *ppReader = new CTestReader(this, nMode);
    return S_OK;
}

STDMETHODIMP CTestEngine::GetSelection(LONGLONG* pllStart, LONGLONG* pllEnd) {
    HRESULT hr = Enter("GetSelection");
    if (FAILED(hr)) {
        return hr;
    }
    // Both ends come from one copy, so a Configure on another thread cannot mix an old start with
    // a new end.
    TestEngineConfig c = Config();
    *pllStart = c.selectionStart;
    *pllEnd = c.selectionEnd;
    return S_OK;
}
