// CKvCodedReader: hands out the coded units of a DSS-block file or a
// WMA-like stream, whole, with their decoded amount, and describes their
// coded media type.
//
// A read takes the units that CodedStream::UnitsForRead allows for the
// request. The first read after a Start that began past the first unit
// reports IsContinuous FALSE.
//
// States and lock as for the PCM reader: m_lock guards everything below it.
#include <cstring>
#include <mutex>

#include "refengine/core/byte_order.h"
#include "refengine/com/com_object.h"
#include "refengine/com/readers.h"

namespace {

// Our own subtypes in the FourCC form {XXXXXXXX-0000-0010-8000-00AA00389B71}:
// 'KVDS' for DSS blocks, 'KVWM' for the WMA-like packets. They are no
// system's codec, so no decoder in a graph takes them for its own.
const GUID kSubtypeDssBlocks = {
    0x5344564B, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubtypeWmaPackets = {
    0x4D57564B, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// The format tag set aside for formats in development.
constexpr uint16_t kTagDevelopment = 0xFFFF;
constexpr ULONG kWaveFormatExBytes = 18;

class CKvCodedReader final : public KvRef::CReaderUnknown {
public:
    explicit CKvCodedReader(std::shared_ptr<const KvRef::CodedStream> source)
        : m_pSource(std::move(source)), m_limit(m_pSource->units.size()) {}

    HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE* pmt, void* pProfile) override {
        if (pmt == nullptr) {
            if (!IsWma()) {
                return E_NOTIMPL;
            }
            std::lock_guard<std::mutex> lock(m_lock);
            m_pProfile = pProfile;
            return S_OK;
        }
        return FillMediaType(pmt);
    }

    HRESULT STDMETHODCALLTYPE SetRange(LONGLONG* pllStart, LONGLONG* pllEnd) override {
        if (pllStart == nullptr || pllEnd == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        m_first = m_pSource->UnitAt(*pllStart);
        m_limit = m_pSource->UnitEnd(*pllEnd);
        m_next = m_first;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetReaderOption(int) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE Start() override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_next = m_first;
        m_bJumped = m_first != 0;
        m_bContinuous = TRUE;
        m_state = State::Started;
        return S_OK;
    }

    // The reference engine has one packaging only: the payloads are the
    // same whether or not the downstream filter takes the engine's own.
    HRESULT STDMETHODCALLTYPE SetPlainDownstream(BOOL) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE Read(BYTE* pBuffer, DWORD cbRequest, DWORD* pcbRead,
                                   double* pAmount) override {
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
        if (m_state == State::Stopped || m_next >= m_limit) {
            return S_OK;
        }
        const KvRef::CodedStream& s = *m_pSource;
        size_t n = s.UnitsForRead(m_next, m_limit, cbRequest);
        size_t bytes = 0;
        uint64_t frames = 0;
        for (size_t i = m_next; i < m_next + n; ++i) {
            std::memcpy(pBuffer + bytes, s.bytes.data() + s.units[i].offsetBytes,
                        s.units[i].sizeBytes);
            bytes += s.units[i].sizeBytes;
            frames += s.units[i].decodedFrames;
        }
        m_bContinuous = (n != 0 && m_bJumped) ? FALSE : TRUE;
        m_bJumped = m_bJumped && n == 0;
        m_next += n;
        *pcbRead = static_cast<DWORD>(bytes);
        if (pAmount != nullptr) {
            *pAmount = static_cast<double>(frames * s.decoded.BlockAlignBytes());
        }
        return S_OK;
    }

    BOOL STDMETHODCALLTYPE IsContinuous() override {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bContinuous;
    }

    // The profile value is opaque to the engine: it hands back the last one
    // given to GetFormat(NULL, profile), S_FALSE while none was given.
    HRESULT STDMETHODCALLTYPE GetProfile(void* pOut, void*) override {
        if (!IsWma()) {
            return E_NOTIMPL;
        }
        if (pOut == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        *static_cast<void**>(pOut) = m_pProfile;
        return m_pProfile != nullptr ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Stop() override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_state = State::Stopped;
        return S_OK;
    }

private:
    ~CKvCodedReader() override = default;

    bool IsWma() const { return m_pSource->kind == KvRef::CodedKind::Wma; }

    HRESULT FillMediaType(AM_MEDIA_TYPE* pmt) const {
        const KvRef::CodedStream& s = *m_pSource;
        BYTE* pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(kWaveFormatExBytes));
        if (pbFormat == nullptr) {
            return E_OUTOFMEMORY;
        }
        // A WAVEFORMATEX: the decoded channels and rate, one unit per block,
        // the average coded bytes per second.
        int64_t frames = s.LengthFrames();
        uint64_t avg = frames > 0 ? s.bytes.size() * uint64_t{s.decoded.samplesPerSec} /
                                        static_cast<uint64_t>(frames)
                                  : 0;
        std::vector<uint8_t> wfx;
        KvRef::AppendLe16(wfx, kTagDevelopment);
        KvRef::AppendLe16(wfx, s.decoded.channels);
        KvRef::AppendLe32(wfx, s.decoded.samplesPerSec);
        KvRef::AppendLe32(wfx, static_cast<uint32_t>(avg));
        KvRef::AppendLe16(wfx, s.unitBytes);
        KvRef::AppendLe16(wfx, 0);
        KvRef::AppendLe16(wfx, 0);
        std::memcpy(pbFormat, wfx.data(), kWaveFormatExBytes);

        std::memset(pmt, 0, sizeof *pmt);
        pmt->majortype = MEDIATYPE_Audio;
        pmt->subtype = IsWma() ? kSubtypeWmaPackets : kSubtypeDssBlocks;
        pmt->bFixedSizeSamples = TRUE;
        pmt->bTemporalCompression = FALSE;
        pmt->lSampleSize = s.unitBytes;
        pmt->formattype = FORMAT_WaveFormatEx;
        pmt->pUnk = nullptr;
        pmt->cbFormat = kWaveFormatExBytes;
        pmt->pbFormat = pbFormat;
        return S_OK;
    }

    enum class State { Created, Started, Stopped };

    const std::shared_ptr<const KvRef::CodedStream> m_pSource;

    mutable std::mutex m_lock;
    State m_state = State::Created;
    size_t m_first = 0;     // first unit of the range
    size_t m_limit;         // one past the last unit of the range
    size_t m_next = 0;      // next unit to hand out
    bool m_bJumped = false; // the run began past the first unit; no read yet
    BOOL m_bContinuous = TRUE;
    void* m_pProfile = nullptr;
};

} // namespace

HRESULT CreateCodedReader(std::shared_ptr<const KvRef::CodedStream> source,
                          IKvAudioReader** ppReader) {
    *ppReader = new CKvCodedReader(std::move(source));
    return S_OK;
}
