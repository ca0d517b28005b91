// CPlaySession: a test on the filter rig (the reader filter, linked in, on
// the scriptable test engine, its pin connected to the recording sink,
// driven as a graph drives it: downstream first for every state change).
// Each session (going active to stopping) is checked against the streaming
// protocol when it stops; every test ends with the rig's leak checks.
//
// Thread safety: drive a session from the test's thread; the sink records
// from the worker under its own lock.
#pragma once

#include "reliability/protocol_check.h"
#include "support/filter_rig.h"
#include "support/units.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace reliability {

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

class CPlaySession : public FilterRigTest {
protected:
    // The filter on an engine made from config, its tracks set and its pin
    // set up by a media type query; a new sink, connected unless told not
    // to.
    void Make(const TestEngineConfig& config, bool bConnect = true) {
        ASSERT_NE(CFilterRig::Make(config), nullptr);
        ASSERT_EQ(CFilterRig::Connect(true, bConnect), S_OK);
        m_pSeeking = MediaSeeking();
        ASSERT_NE(m_pSeeking, nullptr);
        m_pSink->ClearEvents();
    }

    void Pause() { ASSERT_EQ(CFilterRig::Pause(), S_OK); }
    void Run() { ASSERT_EQ(CFilterRig::Run(), S_OK); }
    // Stops as a graph does, sink first; then no worker may be left, and
    // what the sink saw in the session must follow the protocol.
    void Stop() {
        EXPECT_EQ(CFilterRig::Stop(), S_OK);
        if (Stream()->ThreadExists()) {
            m_cWorkersLeft++;
            ADD_FAILURE() << "a worker thread outlived Stop";
        }
        ExpectProtocol(m_pSink->Events());
        m_pSink->ClearEvents();
    }

    // A session still running is stopped (and checked) before the rig's
    // teardown and leak checks.
    void Finish() override {
        if (m_pFilter != nullptr) {
            FILTER_STATE fs = State_Stopped;
            m_pFilter->GetState(0, &fs);
            if (fs != State_Stopped) {
                Stop();
            }
        }
        m_pSeeking = nullptr;
        CFilterRig::Finish();
    }

    IMediaSeeking* m_pSeeking = nullptr; // the rig's, not counted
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
