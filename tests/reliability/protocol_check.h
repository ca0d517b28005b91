// The streaming protocol as a downstream pin sees it, checked over what the
// recording sink saw in one session (from going active to the sink's stop):
//
// - Flushes pair up: no EndFlush without a BeginFlush before it, no second
//   BeginFlush inside a flush, no flush left open at the end.
// - Once the sink flushes, the worker stops delivering: at most one sample
//   refused for the flush (the one it was sending when the flush began).
//   The recording sink records the BeginFlush a moment before it starts
//   refusing, so samples it still accepted in that window were on their way
//   before the flush and are not counted.
// - A run (the session's start, or an EndFlush, up to the next EndFlush or
//   the end; the flush that ends it included, as the worker may end its run
//   while the flush begins) has at most one end of stream, and no sample
//   after it.
//
// CheckProtocol returns one line per violation; CProtocolTally counts the
// sessions checked and the violations found in a test executable, for the
// figures each suite prints.
//
// Thread safety: CheckProtocol is pure; the tally is for the test's thread.
#pragma once

#include "support/graph/test_sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace reliability {

inline std::vector<std::string> CheckProtocol(const std::vector<SinkEvent>& events) {
    std::vector<std::string> violations;
    bool bFlushing = false;
    bool bEnded = false; // end of stream seen in this run
    int cFlushRefused = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string at = " (event " + std::to_string(i) + ")";
        switch (events[i].call) {
        case SinkCall::BeginFlush:
            if (bFlushing) {
                violations.push_back("BeginFlush inside a flush" + at);
            }
            bFlushing = true;
            cFlushRefused = 0;
            break;
        case SinkCall::EndFlush:
            if (!bFlushing) {
                violations.push_back("EndFlush without BeginFlush" + at);
            }
            bFlushing = false;
            bEnded = false;
            break;
        case SinkCall::Receive:
            if (bEnded) {
                violations.push_back("sample after end of stream" + at);
            } else if (bFlushing && events[i].hrReturned != S_OK && ++cFlushRefused > 1) {
                violations.push_back("sample during a flush" + at);
            }
            break;
        case SinkCall::EndOfStream:
            if (bEnded) {
                violations.push_back("second end of stream in a run" + at);
            }
            bEnded = true;
            break;
        case SinkCall::ReceiveConnection:
        case SinkCall::NotifyAllocator:
        case SinkCall::NewSegment:
        case SinkCall::Disconnect:
            break;
        }
    }
    if (bFlushing) {
        violations.push_back("flush never ended");
    }
    return violations;
}

// Sessions and violations of one test executable.
struct CProtocolTally {
    long cSessions = 0;
    long cViolations = 0;

    static CProtocolTally& Get() {
        static CProtocolTally tally;
        return tally;
    }
};

// The session's calls in short (R sample, r refused sample, E end of
// stream, [ BeginFlush, ] EndFlush), for a failure message.
inline std::string Transcript(const std::vector<SinkEvent>& events) {
    std::string s;
    for (const SinkEvent& e : events) {
        switch (e.call) {
        case SinkCall::Receive:
            s += e.hrReturned == S_OK ? 'R' : 'r';
            break;
        case SinkCall::EndOfStream:
            s += 'E';
            break;
        case SinkCall::BeginFlush:
            s += '[';
            break;
        case SinkCall::EndFlush:
            s += ']';
            break;
        case SinkCall::ReceiveConnection:
        case SinkCall::NotifyAllocator:
        case SinkCall::NewSegment:
        case SinkCall::Disconnect:
            s += '.';
            break;
        }
    }
    return s;
}

// Checks one session, adds it to the tally and fails the test on a
// violation (each one named, with the session's transcript).
inline void ExpectProtocol(const std::vector<SinkEvent>& events) {
    const std::vector<std::string> violations = CheckProtocol(events);
    CProtocolTally& tally = CProtocolTally::Get();
    tally.cSessions++;
    tally.cViolations += long(violations.size());
    for (const std::string& v : violations) {
        ADD_FAILURE() << "protocol: " << v << " in " << Transcript(events).substr(0, 400);
    }
}

// How many times a soak loop runs: nFull divided by the build's divisor
// (under Wine every kernel call is a server round trip), or as KV_SOAK says:
// 1 restores nFull, a larger number is the count itself.
inline int RunCount(int nFull) {
    const char* psz = std::getenv("KV_SOAK");
    if (psz != nullptr && *psz != '\0') {
        const int n = std::atoi(psz);
        if (n >= 2) {
            return n;
        }
        if (n == 1) {
            return nFull;
        }
    }
    const int n = nFull / KV_RELIABILITY_RUN_DIVISOR;
    return n > 0 ? n : 1;
}

// A figure for the report: printed in one greppable form and kept as a
// property of the test in CTest's XML output.
inline void Figure(const char* pszName, double value) {
    std::printf("[figure] %s = %.6g\n", pszName, value);
    std::fflush(stdout);
    ::testing::Test::RecordProperty(pszName, std::to_string(value));
}

} // namespace reliability
