/*
 * Serves generated audio through the track engine interface, so that a benchmark pays for the
 * copying and little else. The engine answers format queries from the fixed description given at
 * creation, and hands out readers that each keep their own position and range. A reader must get
 * its range from SetRange before Read returns any frames. All readers copy from one shared block,
 * which is built once and only read afterwards. Each reader holds a reference on its engine, so
 * the engine outlives its readers.
 */
#include "support/bench_engine.h"

#include <cstring>
#include <vector>

#include "refengine/com/com_object.h"

namespace {

constexpr size_t kSourceBytes = size_t(8) << 20;

// The ramp every reader copies from: byte k is the low byte of k * 7 + k / 251,
// so that neighbouring pieces differ.
const std::vector<BYTE>& SourceBlock() {
    // A function-local static is built by the first caller, while concurrent callers wait. Later
    // calls only return the reference, so pointers into the block stay valid.
    static const std::vector<BYTE> block = [] {
        std::vector<BYTE> b(kSourceBytes);
        for (size_t k = 0; k < b.size(); ++k) {
            // The k / 251 term breaks the 256-byte period that k * 7 alone would have: byte 0 is
            // 0, but byte 256 is (1792 + 1) mod 256 = 1.
            b[k] = static_cast<BYTE>(k * 7 + k / 251);
        }
        return b;
    }();
    return block;
}

// A reader of [start, end) frames of the engine's length. Its IUnknown
// (an interlocked count, deletion at 0) is the reference engine's.
class CBenchReader final : public KvRef::CReaderUnknown {
public:
    explicit CBenchReader(CBenchEngine* pEngine)
        : m_pEngine(pEngine), m_cbFrame(pEngine->Format().BlockAlign()) {
        m_pEngine->AddRef();
        SourceBlock(); // made before the first Read, not inside it
    }

    STDMETHODIMP GetFormat(AM_MEDIA_TYPE*, void*) override { return E_NOTIMPL; }
    // A negative start becomes 0, and an end that is negative or past the track becomes its
    // length. The caller's values are not written back. A start at or beyond the end is kept, and
    // Read then delivers nothing.
    STDMETHODIMP SetRange(LONGLONG* pllStart, LONGLONG* pllEnd) override {
        if (pllStart == nullptr || pllEnd == nullptr) {
            return E_POINTER;
        }
        const LONGLONG length = m_pEngine->Format().lengthFrames;
        m_llPos = *pllStart < 0 ? 0 : *pllStart;
        m_llEnd = (*pllEnd < 0 || *pllEnd > length) ? length : *pllEnd;
        return S_OK;
    }
    STDMETHODIMP SetReaderOption(int) override { return S_OK; }
    STDMETHODIMP Start() override { return S_OK; }
    STDMETHODIMP SetPlainDownstream(BOOL) override { return S_OK; }
    // Delivers whole frames only: a 1000-byte request with 6-byte frames gives 166 frames, 996
    // bytes. The end of the range is reported as S_OK with zero bytes, not as an error code.
    STDMETHODIMP Read(BYTE* pBuffer, DWORD cbRequest, DWORD* pcbRead, double* pAmount) override {
        if (pcbRead == nullptr || pAmount == nullptr || (pBuffer == nullptr && cbRequest != 0)) {
            return E_POINTER;
        }
        const LONGLONG left = m_llEnd > m_llPos ? m_llEnd - m_llPos : 0;
        uint64_t frames = m_cbFrame == 0 ? 0 : cbRequest / m_cbFrame;
        if (frames > uint64_t(left)) {
            frames = uint64_t(left);
        }
        const size_t cb = size_t(frames * m_cbFrame);
        // Copy from the source block, wrapping at its end.
        const BYTE* pSource = SourceBlock().data();
        // The offset follows from the absolute frame, so the same frame gives the same bytes after
        // any seek. With 4-byte frames, frame 2097152 lands on offset 0 again.
        size_t offset = size_t((uint64_t(m_llPos) * m_cbFrame) % kSourceBytes);
        size_t done = 0;
        while (done < cb) {
            size_t n = cb - done;
            // A frame may straddle the block's end: with 6-byte frames, frame 1398101 starts 2
            // bytes before it and takes its other 4 from the beginning.
            if (n > kSourceBytes - offset) {
                n = kSourceBytes - offset;
            }
            std::memcpy(pBuffer + done, pSource + offset, n);
            done += n;
            offset = 0;
        }
        m_llPos += LONGLONG(frames);
        *pcbRead = DWORD(cb);
        *pAmount = double(cb);
        return S_OK;
    }
    STDMETHODIMP_(BOOL) IsContinuous() override { return TRUE; }
    STDMETHODIMP GetProfile(void*, void*) override { return E_NOTIMPL; }
    STDMETHODIMP Stop() override { return S_OK; }

private:
    ~CBenchReader() override { m_pEngine->Release(); }

    CBenchEngine* m_pEngine; // counted
    const DWORD m_cbFrame;
    LONGLONG m_llPos = 0;
    LONGLONG m_llEnd = 0;
};

} // namespace

CBenchEngine* CBenchEngine::Create(const BenchFormat& format) {
    return new CBenchEngine(format);
}

const BYTE* CBenchEngine::Source() {
    return SourceBlock().data();
}

size_t CBenchEngine::SourceBytes() {
    return kSourceBytes;
}

STDMETHODIMP CBenchEngine::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IKvTracks)) {
        *ppv = static_cast<IKvTracks*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CBenchEngine::AddRef() {
    return InterlockedIncrement(&m_cRef);
}

STDMETHODIMP_(ULONG) CBenchEngine::Release() {
    // The result is kept in a local because the member is gone after the delete.
    const LONG c = InterlockedDecrement(&m_cRef);
    if (c == 0) {
        delete this;
    }
    return ULONG(c);
}

STDMETHODIMP CBenchEngine::GetSourceExtension(char* pszBuffer, int cchBuffer) {
    if (pszBuffer != nullptr && cchBuffer > 0) {
        pszBuffer[0] = '\0';
    }
    return S_OK;
}

STDMETHODIMP CBenchEngine::GetSampleRate(int* pnSamplesPerSec) {
    if (pnSamplesPerSec == nullptr) {
        return E_POINTER;
    }
    *pnSamplesPerSec = m_format.sampleRate;
    return S_OK;
}

STDMETHODIMP CBenchEngine::GetBitsPerSample(int* pnBitsPerSample) {
    if (pnBitsPerSample == nullptr) {
        return E_POINTER;
    }
    *pnBitsPerSample = m_format.bitsPerSample;
    return S_OK;
}

STDMETHODIMP CBenchEngine::GetChannelCount(int* pnChannels) {
    if (pnChannels == nullptr) {
        return E_POINTER;
    }
    *pnChannels = m_format.channels;
    return S_OK;
}

STDMETHODIMP CBenchEngine::GetLength(LONGLONG* pllFrames) {
    if (pllFrames == nullptr) {
        return E_POINTER;
    }
    *pllFrames = m_format.lengthFrames;
    return S_OK;
}

STDMETHODIMP CBenchEngine::GetStartPosition(LONGLONG* pllFrame) {
    if (pllFrame == nullptr) {
        return E_POINTER;
    }
    *pllFrame = 0;
    return S_OK;
}

STDMETHODIMP CBenchEngine::GetTrackState(int, BOOL* pbState) {
    if (pbState == nullptr) {
        return E_POINTER;
    }
    *pbState = TRUE;
    return S_OK;
}

STDMETHODIMP CBenchEngine::GetTrackId(DWORD* pdwTrackId) {
    if (pdwTrackId == nullptr) {
        return E_POINTER;
    }
    *pdwTrackId = 1;
    return S_OK;
}

// The mode is ignored. The new reader's range is empty until SetRange is called.
STDMETHODIMP CBenchEngine::CreateReader(IKvAudioReader** ppReader, int) {
    if (ppReader == nullptr) {
        return E_POINTER;
    }
    *ppReader = new CBenchReader(this);
    return S_OK;
}
