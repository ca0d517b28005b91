// CPlaySession: the reader filter (linked in) on the scriptable test engine,
// its pin connected to the recording sink, driven as a graph drives it:
// downstream first for every state change. Each session (going active to
// stopping) is checked against the streaming protocol when it stops, and
// every test ends with the filter's last Release returning 0, no reader and
// no engine reference left, and no frame object alive.
//
// Thread safety: drive a session from the test's thread; the sink records
// from the worker under its own lock.
#pragma once

#include "filter/kv_tracks_reader.h"
#include "frame/support/test_sink.h"
#include "frame/support/test_watchdog.h"
#include "reliability/protocol_check.h"
#include "stream/kv_tracks_stream.h"
#include "support/test_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace reliability {

const REFERENCE_TIME kUnitsPerSecond = 10000000;
const DWORD kWaitMs = 20000;

// Latencies of one kind of call, reported as figures (never asserted).
class CLatencies {
public:
    void Add(std::chrono::steady_clock::duration d) {
        m_us.push_back(std::chrono::duration<double, std::micro>(d).count());
    }
    double MedianUs() {
        if (m_us.empty()) {
            return 0;
        }
        std::sort(m_us.begin(), m_us.end());
        return m_us[m_us.size() / 2];
    }
    double MaxUs() const { return m_us.empty() ? 0 : *std::max_element(m_us.begin(), m_us.end()); }
    size_t Count() const { return m_us.size(); }

private:
    std::vector<double> m_us;
};

class CPlaySession : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override {
        Finish();
        CoUninitialize();
    }

    // The filter on an engine made from config, its tracks set and its pin
    // set up by a media type query; connected to a new sink unless told not
    // to.
    void Make(const TestEngineConfig& config, bool bConnect = true) {
        m_pEngine = CTestEngine::Create(config);
        HRESULT hr = S_OK;
        CUnknown* pUnk = CKvTracksReader::CreateInstance(nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        ASSERT_NE(pUnk, nullptr);
        pUnk->NonDelegatingAddRef();
        m_pFilter = static_cast<CKvTracksReader*>(pUnk);
        ASSERT_EQ(m_pFilter->SetTracks(m_pEngine->Unknown()), S_OK);
        ASSERT_EQ(
            Stream()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_pSeeking)),
            S_OK);
        m_pSink = CTestSink::Create();
        if (bConnect) {
            ASSERT_EQ(Stream()->Connect(m_pSink->InputPin(), nullptr), S_OK);
            m_pSink->ClearEvents();
        }
    }

    CKvTracksStream* Stream() { return m_pFilter->Stream(); }

    void Pause() {
        ASSERT_EQ(m_pSink->Pause(), S_OK);
        ASSERT_EQ(m_pFilter->Pause(), S_OK);
    }
    void Run() {
        ASSERT_EQ(m_pSink->Run(0), S_OK);
        ASSERT_EQ(m_pFilter->Run(0), S_OK);
    }
    // Stops as a graph does, sink first; then no worker may be left, and
    // what the sink saw in the session must follow the protocol.
    void Stop() {
        EXPECT_EQ(m_pSink->Stop(), S_OK);
        EXPECT_EQ(m_pFilter->Stop(), S_OK);
        if (Stream()->ThreadExists()) {
            m_cWorkersLeft++;
            ADD_FAILURE() << "a worker thread outlived Stop";
        }
        ExpectProtocol(m_pSink->Events());
        m_pSink->ClearEvents();
    }

    // A new start position, the stop left as it is.
    HRESULT SeekTo(REFERENCE_TIME rtStart) {
        return m_pSeeking->SetPositions(&rtStart, AM_SEEKING_AbsolutePositioning, nullptr,
                                        AM_SEEKING_NoPositioning);
    }

    void Finish() {
        if (m_pFilter != nullptr) {
            FILTER_STATE fs = State_Stopped;
            m_pFilter->GetState(0, &fs);
            if (fs != State_Stopped) {
                Stop();
            }
            Stream()->Disconnect();
            m_pSink->InputPin()->Disconnect();
            m_pSeeking->Release();
            m_pSeeking = nullptr;
            EXPECT_EQ(static_cast<CUnknown*>(m_pFilter)->NonDelegatingRelease(), 0u);
            m_pFilter = nullptr;
        }
        if (m_pSink != nullptr) {
            EXPECT_EQ(m_pSink->Release(), 0u);
            m_pSink = nullptr;
        }
        if (m_pEngine != nullptr) {
            EXPECT_EQ(m_pEngine->LiveReaders(), 0);
            EXPECT_EQ(m_pEngine->Release(), 0u);
            m_pEngine = nullptr;
        }
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    // The samples the sink recorded, in order.
    static std::vector<SinkEvent> Samples(const std::vector<SinkEvent>& events) {
        std::vector<SinkEvent> samples;
        for (const SinkEvent& e : events) {
            if (e.call == SinkCall::Receive) {
                samples.push_back(e);
            }
        }
        return samples;
    }

    CTestEngine* m_pEngine = nullptr;
    CKvTracksReader* m_pFilter = nullptr;
    IMediaSeeking* m_pSeeking = nullptr;
    CTestSink* m_pSink = nullptr;
    int m_cWorkersLeft = 0;
};

// The test engine's source with this format and length.
inline TestEngineConfig Source(int nRate, int nChannels, int nBits, LONGLONG llFrames) {
    TestEngineConfig config;
    config.sampleRate = nRate;
    config.channels = nChannels;
    config.bitsPerSample = nBits;
    config.lengthFrames = llFrames;
    return config;
}

} // namespace reliability
