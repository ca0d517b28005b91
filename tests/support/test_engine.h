// A scriptable track engine for the filter's tests.
//
// CTestEngine answers IKvTracks and, when told to, IKvTracksSelection. Its
// readers deliver a position-coded pattern: the byte at stream offset k
// (k = frame × nBlockAlign + byte within the frame, counted from frame 0 of
// the source) is byte k % 4 of the little-endian 32-bit value k / 4. From any
// delivered bytes a test can tell exactly which frames they are
// (FirstPatternMismatch, PatternOffsetAt).
//
// The readers are held to the Read contract: no byte written past the
// request. Each Read writes into a buffer of its own whose request is
// followed by guard bytes, and only the bytes it reports go to the caller;
// a write into the guard makes Read fail with kReadOverrun (and the log
// records "ReadOverrun()"), so a test sees it even where the filter reads
// straight into a delivered sample.
//
// Every call on the engine and its readers is recorded with its arguments
// ("GetTrackState(1)", "SetRange(0,-1)", "Read(12000)"). Any call can be made
// to fail with an HRESULT, to throw CKorvException, or to throw something
// else, once or always (FailOn).
//
// Thread safety: every method may be called from any thread; the log and
// the configuration are guarded by one mutex. Change the configuration
// before the filter uses the engine, or between runs.
#pragma once

#include "platform/platform.h"

#include <KvTrksRd/KvTrksRd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What a reader's Read returns when it wrote past its request:
// HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW).
constexpr HRESULT kReadOverrun = static_cast<HRESULT>(0x8007006Fu);

BYTE PatternByte(uint64_t offset);
// Index of the first byte of p[0..cb) that differs from the pattern starting
// at stream offset `offset`, or cb when all match.
size_t FirstPatternMismatch(const BYTE* p, size_t cb, uint64_t offset);
// The stream offset of the pattern at p, read from the 32-bit word that
// starts at the first multiple of 4 within p; needs cb >= 7.
uint64_t PatternOffsetAt(const BYTE* p, size_t cb);

// A 512-byte DSS block of mode 6 (256 samples a frame) with this frame count
// in byte 2, both 12-bit fields (bytes 0, 1 and 3) 0 and the second frame
// count (byte 5) 0xFF; the rest of the block is `fill`.
std::vector<BYTE> DssBlock(BYTE frames, BYTE fill = 0x5A);

// One Read's worth of coded data for a pass-through reader.
struct CodedChunk {
    std::vector<BYTE> bytes;
    double amount = 0.0;    // what the reader reports as the decoded bytes
    BOOL continuous = TRUE; // IsContinuous after this read
};

struct TestEngineConfig {
    int bitsPerSample = 16;
    int sampleRate = 48000;
    int channels = 2;
    LONGLONG lengthFrames = 48000;
    LONGLONG startFrame = 0;
    DWORD trackId = 7;
    BOOL audible = TRUE; // GetTrackState(1)
    BOOL active = TRUE;  // GetTrackState(2)
    BOOL passThrough = FALSE;
    std::string extension; // written by GetSourceExtension (may be any length)
    bool offerSelection = false;
    LONGLONG selectionStart = 0;
    LONGLONG selectionEnd = 0;

    // Pass-through: the coded media type GetFormat hands out, and the chunks
    // that successive Reads return (each cut to the request).
    GUID codedMajor = MEDIATYPE_Audio;
    GUID codedSubtype = GUID_NULL;
    GUID codedFormatType = FORMAT_None;
    ULONG codedSampleSize = 1;
    std::vector<BYTE> codedFormat;
    // Nonzero: GetFormat reports this format size with no format block (a
    // malformed media type).
    ULONG codedFormatSizeWithoutBlock = 0;
    std::vector<CodedChunk> codedChunks;
    HRESULT profileResult = S_OK; // GetFormat(NULL, profile) and GetProfile
    // What GetFormat(type) returns once it has written the whole type (a
    // reader that fails after writing part of it).
    HRESULT codedFormatResult = S_OK;
    // Called by GetFormat(type) once the type is written (a test arms a
    // platform failure for the filter's copy of it).
    std::function<void()> formatHook;

    // Uncompressed: at most this many bytes per Read (0: no limit).
    DWORD maxBytesPerRead = 0;
    // A broken reader: it writes this many bytes past its request (into the
    // guard bytes that follow it, see CTestEngine).
    DWORD overrunBytes = 0;
    // Called after every Read with what the reader is about to report; a
    // test may tamper with the values (hostile engines).
    std::function<void(DWORD cbRequest, DWORD* pcbRead, double* pAmount)> readHook;
    // Called at the start of every call on the engine and its readers, with
    // its 0-based index in the call log, outside the engine's lock (a test
    // arms a platform failure at a chosen point of the filter's work).
    std::function<void(size_t index)> callHook;
};

// The engine as a DSS pass-through source: 8 kHz mono, llFrames long, read
// in 512-byte blocks (the chunks are the test's).
void SetDssSource(TestEngineConfig& config, LONGLONG llFrames);

enum class FailKind { Hresult, KorvException, OtherException };

class CTestReader;

class CTestEngine : public IKvTracks, public IKvTracksSelection {
public:
    explicit CTestEngine(const TestEngineConfig& config = TestEngineConfig());

    // Made with a reference count of 1; the test releases it.
    static CTestEngine* Create(const TestEngineConfig& config = TestEngineConfig());

    // The object's identity, for SetTracks.
    IUnknown* Unknown() { return static_cast<IKvTracks*>(this); }

    // Scripting.
    void Configure(const std::function<void(TestEngineConfig&)>& change);
    TestEngineConfig Config() const;
    // The next `times` calls named `method` (any object of this engine:
    // "Read", "CreateReader", ...) fail as told; times < 0: always.
    void FailOn(const std::string& method, HRESULT hr, int times = 1,
                FailKind kind = FailKind::Hresult);
    // Only the call of `method` with this 0-based occurrence index, counted
    // over the engine's life, fails as told; the calls before it pass.
    void FailAt(const std::string& method, int occurrence, HRESULT hr,
                FailKind kind = FailKind::Hresult);
    std::vector<std::string> Calls() const;
    size_t CountCalls(const std::string& prefix) const;
    void ClearCalls();
    LONG RefCount() const { return m_cRef; }
    LONG LiveReaders() const { return m_cLiveReaders; }
    std::vector<void*> ProfilesSeen() const;

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IKvTracks
    STDMETHODIMP_(BOOL) IsPassThroughSource() override;
    STDMETHODIMP GetSourceExtension(char* pszBuffer, int cchBuffer) override;
    STDMETHODIMP GetSampleRate(int* pnSamplesPerSec) override;
    STDMETHODIMP GetBitsPerSample(int* pnBitsPerSample) override;
    STDMETHODIMP GetChannelCount(int* pnChannels) override;
    STDMETHODIMP GetLength(LONGLONG* pllFrames) override;
    STDMETHODIMP GetStartPosition(LONGLONG* pllFrame) override;
    STDMETHODIMP GetTrackState(int nKind, BOOL* pbState) override;
    STDMETHODIMP GetTrackId(DWORD* pdwTrackId) override;
    STDMETHODIMP CreateReader(IKvAudioReader** ppReader, int nMode) override;

    // IKvTracksSelection
    STDMETHODIMP GetSelection(LONGLONG* pllStart, LONGLONG* pllEnd) override;

private:
    friend class CTestReader;
    virtual ~CTestEngine() = default;

    // Records the call; returns the HRESULT to fail with (S_OK: go on), or
    // throws as scripted.
    HRESULT Enter(const std::string& method, const std::string& args = std::string());

    struct FailRule {
        std::string method;
        HRESULT hr;
        int times;
        FailKind kind;
        int skip; // matching calls let through before the rule fires
    };

    mutable std::mutex m_lock;
    TestEngineConfig m_config;
    std::vector<std::string> m_calls;
    std::vector<FailRule> m_rules;
    std::vector<void*> m_profiles;
    volatile LONG m_cRef = 1;
    volatile LONG m_cLiveReaders = 0;
};
