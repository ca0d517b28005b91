// CKvPcmReader: reads the engine's mixed output over one range of frames.
//
// States: created -> started (Start) -> stopped (Stop); Start again from any
// state begins the range anew. Read before the first Start is E_UNEXPECTED;
// after Stop it delivers nothing, which the filter takes for the end.
//
// Lock: m_lock guards the state and positions; the engine's lock may be
// taken inside it, never the other way round. The filter calls the
// streaming methods from one thread, but creation and release come from
// others, and a host may call in any order.
#include <algorithm>
#include <mutex>

#include "refengine/core/engine_error.h"
#include "refengine/com/readers.h"
#include "refengine/com/ref_engine.h"

namespace {

class CKvPcmReader final : public KvRef::CReaderUnknown {
public:
    explicit CKvPcmReader(CKvRefEngine* pEngine) : m_pEngine(pEngine) {
        m_pEngine->AddRef();
        m_pMix = m_pEngine->MixSnapshot();
    }

    // Uncompressed data has no coded media type and no profile.
    HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProfile(void*, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPlainDownstream(BOOL) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE SetRange(LONGLONG* pllStart, LONGLONG* pllEnd) override {
        if (pllStart == nullptr || pllEnd == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_llStart = std::max<LONGLONG>(*pllStart, 0);
        m_llEnd = *pllEnd;
        m_llNext = m_llStart;
        return S_OK;
    }

    // The reference engine has no reader option of its own.
    HRESULT STDMETHODCALLTYPE SetReaderOption(int) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE Start() override {
        return KvRef::ComCall([&]() -> HRESULT {
            auto mix = m_pEngine->MixSnapshot();
            std::lock_guard<std::mutex> lock(m_lock);
            if (mix) {
                m_pMix = std::move(mix);
            }
            m_llNext = m_llStart;
            m_state = State::Started;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE Read(BYTE* pBuffer, DWORD cbRequest, DWORD* pcbRead,
                                   double* pAmount) override {
        return KvRef::ComCall([&]() -> HRESULT {
            if (pcbRead == nullptr || (pBuffer == nullptr && cbRequest != 0)) {
                return E_POINTER;
            }
            *pcbRead = 0;
            if (pAmount != nullptr) {
                *pAmount = 0.0;
            }
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_state == State::Created) {
                return E_UNEXPECTED;
            }
            if (m_state == State::Stopped || !m_pMix) {
                return S_OK;
            }
            const uint32_t frameBytes = m_pMix->OutputFormat().BlockAlignBytes();
            int64_t end = m_pMix->LengthFrames();
            if (m_llEnd >= 0) {
                end = std::min<int64_t>(end, m_llEnd);
            }
            int64_t frames = std::min<int64_t>(cbRequest / frameBytes, end - m_llNext);
            if (frames <= 0) {
                return S_OK;
            }
            try {
                m_pMix->Render(m_llNext, static_cast<uint32_t>(frames), pBuffer, m_scratch);
            } catch (const KvRef::EngineError& e) {
                // A track's file failed to read: the run fails, and the host
                // can tell which file and why.
                m_pEngine->NoteReadError(e.what());
                return E_FAIL;
            }
            m_llNext += frames;
            *pcbRead = static_cast<DWORD>(frames * frameBytes);
            if (pAmount != nullptr) {
                *pAmount = *pcbRead;
            }
            return S_OK;
        });
    }

    BOOL STDMETHODCALLTYPE IsContinuous() override { return TRUE; }

    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = State::Stopped;
        return S_OK;
    }

private:
    ~CKvPcmReader() override { m_pEngine->Release(); }

    enum class State { Created, Started, Stopped };

    CKvRefEngine* const m_pEngine; // counted

    std::mutex m_lock;
    std::shared_ptr<const KvRef::Mixer> m_pMix;
    KvRef::MixScratch m_scratch; // the reads' mixing memory, under m_lock
    State m_state = State::Created;
    LONGLONG m_llStart = 0;
    LONGLONG m_llEnd = -1;
    LONGLONG m_llNext = 0; // next frame to deliver
};

} // namespace

HRESULT CreatePcmReader(CKvRefEngine* pEngine, IKvAudioReader** ppReader) {
    *ppReader = new CKvPcmReader(pEngine);
    return S_OK;
}
