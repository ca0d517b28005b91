// Connection and state of the output pin: proposed media types with their
// exact results, the connection errors, state sequences with and without a
// connection, and a long run of random state changes under a watchdog.
#include "reliability/protocol_rig.h"

#include <cstring>
#include <random>
#include <string>

namespace {

using namespace reliability;

class State : public CPlaySession {};

// 16-bit stereo at 48 kHz, half a second: runs end on their own now and
// then during the stress, so that end of stream meets state changes too.
TestEngineConfig HalfSecond() {
    return Source(48000, 2, 16, 24000);
}

struct TypeCase {
    const char* what;
    std::function<void(CMediaType&)> change; // applied to the pin's own type
    bool bNull;                              // propose no type at all
    HRESULT hrConnect;
    HRESULT hrQueryAccept; // only for a proposed type
};

WAVEFORMATEX* Wave(CMediaType& mt) {
    return reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat);
}

// A proposed type with a wildcard (GUID_NULL major, subtype or format type)
// is matched against the pin's types; a fully specified one is tried as it
// is. Either way the pin offers one type and accepts only that.
TEST_F(State, ProposedMediaTypes) {
    const GUID kFloat = {
        0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    const TypeCase cases[] = {
        {"exact", [](CMediaType&) {}, false, S_OK, S_OK},
        {"no type", nullptr, true, S_OK, S_OK},
        {"all wildcards",
         [](CMediaType& mt) {
             mt.majortype = GUID_NULL;
             mt.subtype = GUID_NULL;
             mt.formattype = GUID_NULL;
         },
         false, S_OK, S_FALSE},
        {"audio, any subtype",
         [](CMediaType& mt) {
             mt.subtype = GUID_NULL;
             mt.formattype = GUID_NULL;
         },
         false, S_OK, S_FALSE},
        {"audio PCM, any format", [](CMediaType& mt) { mt.formattype = GUID_NULL; }, false, S_OK,
         S_FALSE},
        {"wrong major", [](CMediaType& mt) { mt.majortype = MEDIATYPE_Video; }, false,
         VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
        {"wrong major, wildcards",
         [](CMediaType& mt) {
             mt.majortype = MEDIATYPE_Video;
             mt.subtype = GUID_NULL;
             mt.formattype = GUID_NULL;
         },
         false, VFW_E_NO_ACCEPTABLE_TYPES, S_FALSE},
        {"wrong subtype", [&](CMediaType& mt) { mt.subtype = kFloat; }, false,
         VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
        {"wrong subtype, any format",
         [&](CMediaType& mt) {
             mt.subtype = kFloat;
             mt.formattype = GUID_NULL;
         },
         false, VFW_E_NO_ACCEPTABLE_TYPES, S_FALSE},
        {"wrong format type", [](CMediaType& mt) { mt.formattype = FORMAT_None; }, false,
         VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
        {"format block: other channel count", [](CMediaType& mt) { Wave(mt)->nChannels = 1; },
         false, VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
        {"format block: other rate", [](CMediaType& mt) { Wave(mt)->nSamplesPerSec = 44100; },
         false, VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
        {"format block: cut short", [](CMediaType& mt) { mt.cbFormat = 16; }, false,
         VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
        {"format block missing",
         [](CMediaType& mt) {
             mt.cbFormat = 0; // the block stays allocated, unused
         },
         false, VFW_E_TYPE_NOT_ACCEPTED, S_FALSE},
    };
    Make(HalfSecond(), false);
    CMediaType own;
    ASSERT_EQ(Stream()->GetMediaType(&own), S_OK);
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.what);
        CMediaType proposed(own);
        const ULONG cbFormat = proposed.cbFormat;
        if (c.change) {
            c.change(proposed);
        }
        const AM_MEDIA_TYPE* pmt = c.bNull ? nullptr : &proposed;
        if (pmt != nullptr) {
            EXPECT_EQ(Stream()->QueryAccept(pmt), c.hrQueryAccept);
        }
        EXPECT_EQ(Stream()->Connect(m_pSink->InputPin(), pmt), c.hrConnect);
        IPin* pPeer = reinterpret_cast<IPin*>(0x1234);
        if (SUCCEEDED(c.hrConnect)) {
            ASSERT_EQ(Stream()->ConnectedTo(&pPeer), S_OK);
            EXPECT_EQ(pPeer, m_pSink->InputPin());
            pPeer->Release();
            AM_MEDIA_TYPE mt{};
            ASSERT_EQ(Stream()->ConnectionMediaType(&mt), S_OK);
            EXPECT_TRUE(static_cast<CMediaType&>(mt) == own);
            FreeMediaType(mt);
            EXPECT_EQ(Stream()->Disconnect(), S_OK);
            EXPECT_EQ(m_pSink->InputPin()->Disconnect(), S_OK);
        } else {
            EXPECT_EQ(Stream()->ConnectedTo(&pPeer), VFW_E_NOT_CONNECTED);
            EXPECT_EQ(pPeer, nullptr);
            EXPECT_EQ(m_pSink->CountOf(SinkCall::ReceiveConnection), 0u);
        }
        proposed.cbFormat = cbFormat; // the block is freed whole
        m_pSink->ClearEvents();
    }
}

// The errors a graph meets when it connects at the wrong time.
TEST_F(State, ConnectionErrors) {
    Make(HalfSecond(), false);
    IPin* pPeer = reinterpret_cast<IPin*>(0x1234);
    AM_MEDIA_TYPE mt{};
    EXPECT_EQ(Stream()->ConnectedTo(&pPeer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pPeer, nullptr);
    EXPECT_EQ(Stream()->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(Stream()->Disconnect(), S_FALSE);

    // Not connected but not stopped either.
    ASSERT_EQ(m_pFilter->Pause(), S_OK);
    EXPECT_EQ(Stream()->Connect(m_pSink->InputPin(), nullptr), VFW_E_NOT_STOPPED);
    EXPECT_FALSE(Stream()->ThreadExists()) << "an unconnected pin has no worker";
    ASSERT_EQ(m_pFilter->Stop(), S_OK);

    ASSERT_EQ(Stream()->Connect(m_pSink->InputPin(), nullptr), S_OK);
    EXPECT_EQ(Stream()->Connect(m_pSink->InputPin(), nullptr), VFW_E_ALREADY_CONNECTED);
    for (bool bRun : {false, true}) {
        SCOPED_TRACE(bRun ? "running" : "paused");
        if (bRun) {
            Run();
        } else {
            Pause();
        }
        EXPECT_EQ(Stream()->Disconnect(), VFW_E_NOT_STOPPED);
        EXPECT_EQ(Stream()->Connect(m_pSink->InputPin(), nullptr), VFW_E_ALREADY_CONNECTED);
        ASSERT_EQ(Stream()->ConnectedTo(&pPeer), S_OK) << "still connected";
        pPeer->Release();
        Stop();
    }
}

// Sequences of state changes, each step's result and the state and worker
// it leaves: a connected pin has a worker exactly while the filter is not
// stopped; an unconnected one never has.
TEST_F(State, Sequences) {
    const char* const sequences[] = {"PRPS", "RS", "PPRRSS", "RPRPS", "SPSRS", "PSPS"};
    for (bool bConnected : {false, true}) {
        Make(HalfSecond(), bConnected);
        for (const char* seq : sequences) {
            SCOPED_TRACE(std::string(bConnected ? "connected " : "unconnected ") + seq);
            for (const char* p = seq; *p != '\0'; ++p) {
                SCOPED_TRACE(std::string("step ") + *p);
                FILTER_STATE expected = State_Stopped;
                switch (*p) {
                case 'P':
                    Pause();
                    expected = State_Paused;
                    break;
                case 'R':
                    Run();
                    expected = State_Running;
                    break;
                default:
                    Stop();
                    break;
                }
                FILTER_STATE fs = FILTER_STATE(-1);
                EXPECT_EQ(m_pFilter->GetState(0, &fs), S_OK);
                EXPECT_EQ(fs, expected);
                EXPECT_EQ(bool(Stream()->ThreadExists()), bConnected && expected != State_Stopped);
            }
        }
        Finish();
    }
}

// Random Stop, Pause and Run, with now and then a millisecond for the worker
// to get going or to reach the end of the half-second source. Every session
// is checked against the protocol, and no worker may outlive a Stop.
TEST_F(State, StressRandomTransitions) {
    CWatchdog watchdog("state stress", 100);
    const int cTransitions = RunCount(2000);
    Make(HalfSecond());
    std::mt19937 random(20240601);
    FILTER_STATE current = State_Stopped;
    int cStops = 0;
    CLatencies latencies[3];
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < cTransitions; ++i) {
        FILTER_STATE next = FILTER_STATE(random() % 3);
        if (next == current) {
            next = FILTER_STATE((int(next) + 1) % 3);
        }
        const auto tOp = std::chrono::steady_clock::now();
        switch (next) {
        case State_Stopped:
            Stop();
            cStops++;
            break;
        case State_Paused:
            Pause();
            break;
        case State_Running:
            Run();
            break;
        }
        latencies[int(next)].Add(std::chrono::steady_clock::now() - tOp);
        current = next;
        if (random() % 4 == 0) {
            Sleep(1);
        }
        if (HasFatalFailure()) {
            return;
        }
    }
    if (current != State_Stopped) {
        Stop();
        cStops++;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Figure("state.transitions", cTransitions);
    Figure("state.sessions_checked", cStops);
    Figure("state.workers_left_after_stop", m_cWorkersLeft);
    Figure("state.protocol_violations", double(CProtocolTally::Get().cViolations));
    Figure("state.seconds", seconds);
    const char* const names[3] = {"stop", "pause", "run"};
    for (int k = 0; k < 3; ++k) {
        Figure((std::string("state.") + names[k] + "_median_us").c_str(), latencies[k].MedianUs());
        Figure((std::string("state.") + names[k] + "_max_us").c_str(), latencies[k].MaxUs());
    }
    EXPECT_EQ(m_cWorkersLeft, 0);
}

} // namespace
