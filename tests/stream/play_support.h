// Shared by the playback tests (play_, split_, fill_): a recording media
// sample, and a fixture on the filter rig that sets the filter up and, when
// asked, connects it to the recording sink and plays it.
#pragma once

#include "support/filter_rig.h"
#include "support/units.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace play_test {

using Probe = CKvTracksStreamProbe;

// A media sample of its own memory that records what the fill does to it and
// can be told to fail any of its setters (by method name).
class CFakeSample : public IMediaSample {
public:
    explicit CFakeSample(size_t cb, BYTE fill = 0xEE) : m_bytes(cb, fill) {}
    virtual ~CFakeSample() = default;

    std::vector<BYTE> m_bytes;
    LONG m_lActual = -1;
    bool m_bTimeSet = false;
    REFERENCE_TIME m_tStart = 0;
    REFERENCE_TIME m_tStop = 0;
    int m_nSyncPoint = -1;     // -1: never set
    int m_nDiscontinuity = -1; // -1: never set
    std::string m_failOn;
    HRESULT m_hrFail = E_FAIL;

    std::vector<BYTE> Data() const {
        return std::vector<BYTE>(m_bytes.begin(),
                                 m_bytes.begin() + (m_lActual > 0 ? m_lActual : 0));
    }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample)) {
            *ppv = static_cast<IMediaSample*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override { return ULONG(--m_cRef); }
    STDMETHODIMP GetPointer(BYTE** pp) override {
        *pp = m_bytes.data();
        return S_OK;
    }
    STDMETHODIMP_(LONG) GetSize() override { return LONG(m_bytes.size()); }
    STDMETHODIMP GetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override {
        if (!m_bTimeSet) {
            return VFW_E_SAMPLE_TIME_NOT_SET;
        }
        *a = m_tStart;
        *b = m_tStop;
        return S_OK;
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* a, REFERENCE_TIME* b) override {
        if (m_failOn == "SetTime") {
            return m_hrFail;
        }
        m_bTimeSet = true;
        m_tStart = *a;
        m_tStop = *b;
        return S_OK;
    }
    STDMETHODIMP IsSyncPoint() override { return m_nSyncPoint == 1 ? S_OK : S_FALSE; }
    STDMETHODIMP SetSyncPoint(BOOL b) override {
        if (m_failOn == "SetSyncPoint") {
            return m_hrFail;
        }
        m_nSyncPoint = b ? 1 : 0;
        return S_OK;
    }
    STDMETHODIMP IsPreroll() override { return S_FALSE; }
    STDMETHODIMP SetPreroll(BOOL) override { return S_OK; }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_lActual; }
    STDMETHODIMP SetActualDataLength(LONG l) override {
        if (m_failOn == "SetActualDataLength" && l != 0) {
            return m_hrFail;
        }
        m_lActual = l;
        return S_OK;
    }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** pp) override {
        *pp = nullptr;
        return S_FALSE;
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDiscontinuity() override { return m_nDiscontinuity == 1 ? S_OK : S_FALSE; }
    STDMETHODIMP SetDiscontinuity(BOOL b) override {
        if (m_failOn == "SetDiscontinuity") {
            return m_hrFail;
        }
        m_nDiscontinuity = b ? 1 : 0;
        return S_OK;
    }
    STDMETHODIMP GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    STDMETHODIMP SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

private:
    LONG m_cRef = 1;
};

// A filter on the test engine, set up through GetMediaType; optionally
// connected to a recording sink and played. Checks every reference and
// object at the end.
class PlayFixture : public FilterRigTest {
protected:
    CKvTracksStream* S() { return Stream(); }

    // Joins the recording graph, for EC_ERRORABORT and friends.
    void JoinGraph() { ASSERT_EQ(CFilterRig::JoinGraph(), S_OK); }
    // Connects to a new recording sink (its own allocator unless told).
    void Connect(bool bSinkAllocator = true) {
        ASSERT_EQ(CFilterRig::Connect(bSinkAllocator), S_OK);
    }
    // Pauses the sink and then the filter, as a graph does; the worker runs.
    void Play() { ASSERT_EQ(Pause(), S_OK); }
    // Stops the sink and then the filter, as a graph does; the filter's Stop
    // returns once its worker has gone.
    void StopPlaying() { ASSERT_EQ(Stop(), S_OK); }

    std::vector<SinkEvent> Received() { return Samples(); }
};

// Waits up to `ms` for a condition polled every millisecond.
inline bool WaitUntil(const std::function<bool()>& condition, int ms = 10000) {
    for (int i = 0; i < ms; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

} // namespace play_test
