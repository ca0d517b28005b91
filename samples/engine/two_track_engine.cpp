// The two-track engine (two_track_engine.h): the tracks object and its
// reader, with every rule the filter relies on written where it applies.
#include "two_track_engine.h"

#include <cstring>
#include <new>

namespace TwoTrackEngine {

namespace {

// Track A: a ramp that tells each frame's index, (frame + 1) / 2^18 on the
// left, minus half of it on the right (so that a swap of the channels
// shows).
float TrackA(LONGLONG llFrame, int nChannel) {
    const float v = static_cast<float>(llFrame + 1) / 262144.0f;
    return nChannel == 0 ? v : -v / 2.0f;
}

// Track B, counted from its own first frame: a slower ramp on both
// channels.
float TrackB(LONGLONG llFrame) {
    return static_cast<float>(llFrame % 50) / 4096.0f;
}

const DWORD kFrameBytes = kChannels * sizeof(float);

// One run of reading. The filter ranges it, starts it and reads it to the
// end, and may range and start it again after a seek (no Stop in between).
class CReader final : public IKvAudioReader {
public:
    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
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
        const LONG c = InterlockedDecrement(&m_cRef);
        if (c == 0) {
            delete this;
        }
        return c;
    }

    // IKvAudioReader
    // Coded sources only; this engine delivers PCM (float).
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE*, void*) override { return E_NOTIMPL; }
    // [*pllStart, *pllEnd) in frames of this engine's output, which starts
    // at 0 (GetStartPosition). With PlayFromPosition 1 (the default) the
    // start is the seek position in frames (a seek to 1 s: 44100) and the
    // end is -1: the filter never passes its stop position here, it cuts
    // the data at the stop itself. With PlayFromPosition 0 the range is the
    // tracks' extent on the timeline (or the selection). So: read from
    // *pllStart, and to *pllEnd unless it is -1.
    STDMETHODIMP SetRange(LONGLONG* pllStart, LONGLONG* pllEnd) override {
        if (pllStart == nullptr || pllEnd == nullptr || *pllStart < 0) {
            return E_INVALIDARG;
        }
        m_llPosition = *pllStart;
        m_llEnd = *pllEnd < 0 || *pllEnd > kLength ? kLength : *pllEnd;
        return S_OK;
    }
    STDMETHODIMP SetReaderOption(int) override { return S_OK; }
    STDMETHODIMP Start() override { return S_OK; }
    STDMETHODIMP SetPlainDownstream(BOOL) override { return S_OK; }
    // Whole frames, at most cbRequest bytes. Fewer than a frame's bytes
    // (0 here) is the end of the data. A run that ends at a stop position
    // makes one more Read, of 0 bytes: answer S_OK with 0 bytes, never a
    // failure, or the graph reports an error after all the audio arrived.
    STDMETHODIMP Read(BYTE* pBuffer, DWORD cbRequest, DWORD* pcbRead, double* pAmount) override {
        if (pcbRead == nullptr || pAmount == nullptr) {
            return E_POINTER;
        }
        LONGLONG frames = cbRequest / kFrameBytes;
        if (frames > m_llEnd - m_llPosition) {
            frames = m_llEnd > m_llPosition ? m_llEnd - m_llPosition : 0;
        }
        float* p = reinterpret_cast<float*>(pBuffer);
        for (LONGLONG i = 0; i < frames; ++i) {
            for (int ch = 0; ch < kChannels; ++ch) {
                const float v = ExpectedSample(m_llPosition + i, ch);
                std::memcpy(p++, &v, sizeof v); // the buffer need not be aligned
            }
        }
        m_llPosition += frames;
        *pcbRead = static_cast<DWORD>(frames) * kFrameBytes;
        *pAmount = *pcbRead; // uncompressed: the bytes read
        return S_OK;
    }
    // The data always follows on from the previous Read (a seek calls
    // SetRange first, and the filter marks that sample itself).
    STDMETHODIMP_(BOOL) IsContinuous() override { return TRUE; }
    STDMETHODIMP GetProfile(void*, void*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return S_OK; }

private:
    ~CReader() = default;
    LONG m_cRef = 1;
    LONGLONG m_llPosition = 0; // next frame to read
    LONGLONG m_llEnd = kLength;
};

// The tracks object: the engine's combined output, one "track" to the
// filter.
class CTracks final : public IKvTracks {
public:
    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKvTracks)) {
            *ppv = static_cast<IKvTracks*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr; // no IKvTracksSelection: PlaySelection finds none
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG c = InterlockedDecrement(&m_cRef);
        if (c == 0) {
            delete this;
        }
        return c;
    }

    // IKvTracks
    STDMETHODIMP_(BOOL) IsPassThroughSource() override { return FALSE; }
    STDMETHODIMP GetSourceExtension(char* psz, int cch) override {
        if (psz != nullptr && cch > 0) {
            psz[0] = '\0';
        }
        return S_OK;
    }
    STDMETHODIMP GetSampleRate(int* pn) override { return Give(pn, kSampleRate); }
    STDMETHODIMP GetBitsPerSample(int* pn) override { return Give(pn, kBitsPerSample); }
    STDMETHODIMP GetChannelCount(int* pn) override { return Give(pn, kChannels); }
    STDMETHODIMP GetLength(LONGLONG* pll) override { return Give(pll, kLength); }
    // The mix starts at 0. (With PlayFromPosition 1 the filter does not ask
    // this for the range: seek positions count from frame 0 of the output.)
    STDMETHODIMP GetStartPosition(LONGLONG* pll) override { return Give(pll, 0); }
    STDMETHODIMP GetTrackState(int, BOOL* pb) override { return Give(pb, TRUE); }
    STDMETHODIMP GetTrackId(DWORD* pdw) override { return Give(pdw, 1); }
    // A new reader per call, with one reference for the filter.
    STDMETHODIMP CreateReader(IKvAudioReader** ppReader, int nMode) override {
        if (ppReader == nullptr) {
            return E_POINTER;
        }
        if (nMode != KV_READER_MODE_PCM) {
            return E_INVALIDARG;
        }
        *ppReader = new (std::nothrow) CReader();
        return *ppReader != nullptr ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~CTracks() = default;
    template <class T, class V> static HRESULT Give(T* p, V v) {
        if (p == nullptr) {
            return E_POINTER;
        }
        *p = static_cast<T>(v);
        return S_OK;
    }
    LONG m_cRef = 1;
};

} // namespace

IKvTracks* Create() {
    return new (std::nothrow) CTracks();
}

float ExpectedSample(LONGLONG llFrame, int nChannel) {
    float v = llFrame < kLengthA ? TrackA(llFrame, nChannel) : 0.0f;
    if (llFrame >= kOffsetB && llFrame < kOffsetB + kLengthB) {
        v += TrackB(llFrame - kOffsetB);
    }
    return v;
}

} // namespace TwoTrackEngine
