// CBenchEngine: the leanest track engine that still behaves like one, for
// the benchmarks. Its readers copy frames out of one pre-generated source
// block of 8 MiB (a ramp, wrapping round), so that every Read is a plain
// copy streamed from memory larger than the caches: the data cost an engine
// cannot avoid, and nothing else (no logging, no locks, no allocation).
//
// Thread safety: the engine's getters may be called from any thread; a
// reader is used by one thread at a time (the filter's worker). Reference
// counts are atomic (the readers' IUnknown is the reference engine's
// KvRef::CReaderUnknown).
#pragma once

#include "platform/platform.h"

#include <KvTrksRd/KvTrksRd.h>

#include <cstdint>

struct BenchFormat {
    int bitsPerSample = 16; // 8, 16, 24 integer; 32 float
    int sampleRate = 48000;
    int channels = 2;
    LONGLONG lengthFrames = 48000LL * 60;

    DWORD BlockAlign() const { return DWORD(channels) * DWORD(bitsPerSample / 8); }
    double Seconds() const { return double(lengthFrames) / sampleRate; }
};

class CBenchEngine : public IKvTracks {
public:
    // A new engine with one reference for the caller.
    static CBenchEngine* Create(const BenchFormat& format);

    IUnknown* Unknown() { return static_cast<IKvTracks*>(this); }
    const BenchFormat& Format() const { return m_format; }
    // The source block the readers copy from, and its size in bytes.
    static const BYTE* Source();
    static size_t SourceBytes();

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IKvTracks
    STDMETHODIMP_(BOOL) IsPassThroughSource() override { return FALSE; }
    STDMETHODIMP GetSourceExtension(char* pszBuffer, int cchBuffer) override;
    STDMETHODIMP GetSampleRate(int* pnSamplesPerSec) override;
    STDMETHODIMP GetBitsPerSample(int* pnBitsPerSample) override;
    STDMETHODIMP GetChannelCount(int* pnChannels) override;
    STDMETHODIMP GetLength(LONGLONG* pllFrames) override;
    STDMETHODIMP GetStartPosition(LONGLONG* pllFrame) override;
    STDMETHODIMP GetTrackState(int nKind, BOOL* pbState) override;
    STDMETHODIMP GetTrackId(DWORD* pdwTrackId) override;
    STDMETHODIMP CreateReader(IKvAudioReader** ppReader, int nMode) override;

private:
    explicit CBenchEngine(const BenchFormat& format) : m_format(format) {}
    virtual ~CBenchEngine() = default;

    const BenchFormat m_format;
    volatile LONG m_cRef = 1;
};
