// Building engines for the tests: sessions from WAV images in memory, and
// COM references that release themselves.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "tools/refengine/core/ramp.h"
#include "refengine/com/ref_engine.h"
#include "refengine/core/wav_file.h"

namespace KvRefTest {

// Holds one reference and releases it at the end of the scope; a test that
// checks for the last reference does so by release()->Release().
template <class T> class Owned {
public:
    explicit Owned(T* p = nullptr) : m_p(p) {}
    ~Owned() {
        if (m_p != nullptr) {
            m_p->Release();
        }
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* operator->() const { return m_p; }
    T* get() const { return m_p; }
    T** out() { return &m_p; }
    // Hands the reference to the caller.
    T* release() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

private:
    T* m_p;
};

inline std::vector<uint8_t> Wav(const KvRef::PcmFormat& f, const std::vector<uint8_t>& data) {
    return KvRef::BuildWav(f, data.data(), data.size());
}

// Reads everything a started reader delivers, cbChunk bytes at a time.
inline std::vector<uint8_t> ReadAll(IKvAudioReader* r, DWORD cbChunk,
                                    double* pTotalAmount = nullptr) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> buf(cbChunk);
    double total = 0;
    for (int guard = 0; guard < 100000; ++guard) {
        DWORD got = 0xDEAD;
        double amount = 0;
        EXPECT_EQ(r->Read(buf.data(), cbChunk, &got, &amount), S_OK);
        if (got == 0 || got == 0xDEAD) {
            break;
        }
        EXPECT_LE(got, cbChunk);
        all.insert(all.end(), buf.begin(), buf.begin() + got);
        total += amount;
    }
    if (pTotalAmount != nullptr) {
        *pTotalAmount = total;
    }
    return all;
}

} // namespace KvRefTest
