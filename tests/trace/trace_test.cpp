// The trace's switch, queue and writer: lines in order, nothing when off, a
// named file written, and a slow output that never holds up a thread that
// traces (the lines it cannot keep are dropped and counted).
#include "trace/trace.h"

#include "support/watchdog.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// What the writer hands out, with the prefix (module, thread, time) cut.
struct Recorder {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;
    bool bHoldFirst = false; // the first line waits until released
    bool bReleased = false;
    bool bEntered = false;
};
Recorder* g_pRecorder = nullptr;

std::string Message(const std::string& line) {
    // "KvTrksRd: <tid> <seconds>.<ms> <message>\n"
    std::istringstream in(line);
    std::string module, tid, time;
    in >> module >> tid >> time;
    std::string rest;
    std::getline(in, rest);
    return rest.empty() ? line : rest.substr(1);
}

void RecordLine(const char* pszLine, size_t cch) {
    Recorder& r = *g_pRecorder;
    std::unique_lock<std::mutex> lock(r.lock);
    const std::string line(pszLine, cch);
    EXPECT_EQ(line.back(), '\n') << "every line ends with its newline";
    EXPECT_EQ(line.rfind("KvTrksRd: ", 0), 0u) << line;
    r.lines.push_back(Message(line.substr(0, cch - 1)));
    if (r.lines.size() == 1 && r.bHoldFirst) {
        r.bEntered = true;
        r.changed.notify_all();
        r.changed.wait(lock, [&r] { return r.bReleased; });
    }
    r.changed.notify_all();
}

class TraceTest : public testing::Test {
protected:
    void SetUp() override {
        g_pRecorder = &m_recorder;
        SetEnvironmentVariableA("KVTRKSRD_TRACE", nullptr);
    }
    void TearDown() override {
        Kv::Trace::SetSinkForTesting(nullptr);
        Kv::Trace::SetSwitchReader(nullptr);
        SetEnvironmentVariableA("KVTRKSRD_TRACE", nullptr);
        g_pRecorder = nullptr;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_recorder.lock);
        return m_recorder.lines;
    }

    Recorder m_recorder;
    int m_filterA = 0; // addresses standing for filters
    int m_filterB = 0;
};

std::string Addr(const void* p) {
    char sz[32];
    std::snprintf(sz, sizeof sz, sizeof(void*) == 8 ? "0x%016llX" : "0x%08llX",
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
    return sz;
}

TEST_F(TraceTest, LinesArriveInOrderWhileAFilterLives) {
    CWatchdog watchdog("trace in order");
    Kv::Trace::SetSinkForTesting(RecordLine);
    EXPECT_FALSE(Kv::Trace::On());
    KV_TRACE("before any filter {}", 1); // no filter: not traced

    Kv::Trace::Attach(&m_filterA);
    EXPECT_TRUE(Kv::Trace::On());
    Kv::Trace::Attach(&m_filterB);
    KV_TRACE("SetTracks {} {}", Kv::TraceHr(0x80004002), 42);
    Kv::Trace::Detach(&m_filterA);
    EXPECT_TRUE(Kv::Trace::On()) << "one filter still lives";
    KV_TRACE("still on");
    Kv::Trace::Detach(&m_filterB);
    EXPECT_FALSE(Kv::Trace::On());
    KV_TRACE("after the last filter"); // not traced

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("trace on: process ", 0), 0u) << lines[0];
    const std::string expected[] = {"filter " + Addr(&m_filterA) + " created",
                                    "filter " + Addr(&m_filterB) + " created",
                                    "SetTracks 0x80004002 42",
                                    "filter " + Addr(&m_filterA) + " released",
                                    "still on",
                                    "filter " + Addr(&m_filterB) + " released"};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i + 1], expected[i]);
    }
}

// While the output is stuck, threads that trace go on: the queue keeps what
// it can hold and drops the rest, and the writer reports how many it lost.
TEST_F(TraceTest, AStuckOutputDropsAndCountsInsteadOfBlocking) {
    CWatchdog watchdog("trace with a stuck output");
    m_recorder.bHoldFirst = true;
    Kv::Trace::SetSinkForTesting(RecordLine);
    Kv::Trace::Attach(&m_filterA); // "trace on" (held by the writer), "created" (queued)
    {
        std::unique_lock<std::mutex> lock(m_recorder.lock);
        m_recorder.changed.wait(lock, [this] { return m_recorder.bEntered; });
    }
    const size_t kWritten = Kv::Trace::kQueueLines + 50;
    for (size_t i = 0; i < kWritten; ++i) {
        KV_TRACE("line {}", i); // would hang here (watchdog) if a line waited for the output
    }
    const size_t kKept = Kv::Trace::kQueueLines - 1; // "created" holds one place
    {
        std::unique_lock<std::mutex> lock(m_recorder.lock);
        m_recorder.bReleased = true;
        m_recorder.changed.notify_all();
        // "trace on", the drop report, "created", the kept lines.
        m_recorder.changed.wait(lock, [&] { return m_recorder.lines.size() == 3 + kKept; });
    }
    Kv::Trace::Detach(&m_filterA);

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4 + kKept);
    EXPECT_EQ(lines[1],
              std::to_string(kWritten - kKept) + " trace lines dropped (output too slow)");
    EXPECT_EQ(lines[2], "filter " + Addr(&m_filterA) + " created");
    for (size_t i = 0; i < kKept; ++i) {
        ASSERT_EQ(lines[3 + i], "line " + std::to_string(i));
    }
    EXPECT_EQ(lines.back(), "filter " + Addr(&m_filterA) + " released");
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Without a switch reader (the filter module's case) the variable is not
// read: nothing is traced and no file is made.
TEST_F(TraceTest, WithoutASwitchReaderTheVariableIsNotRead) {
    const std::string path = testing::TempDir() + "kv_trace_unread.log";
    std::remove(path.c_str());
    SetEnvironmentVariableA("KVTRKSRD_TRACE", path.c_str());
    Kv::Trace::Attach(&m_filterA);
    EXPECT_FALSE(Kv::Trace::On());
    Kv::Trace::Detach(&m_filterA);
    EXPECT_FALSE(std::ifstream(path).good()) << "a trace file was made";
}

// The real switch (the registering module's): the environment variable.
// Off, nothing is traced and no file is made; on with a file name, the lines
// are appended to that file.
TEST_F(TraceTest, TheEnvironmentVariableSwitchesTheTraceAndNamesItsFile) {
    CWatchdog watchdog("trace to a file");
    const std::string path = testing::TempDir() + "kv_trace_test.log";
    std::remove(path.c_str());
    Kv::Trace::SetSwitchReader(&Kv::Trace::ReadSwitchFromSystem);

    SetEnvironmentVariableA("KVTRKSRD_TRACE", "0");
    Kv::Trace::Attach(&m_filterA);
    EXPECT_FALSE(Kv::Trace::On());
    Kv::Trace::Detach(&m_filterA);

    SetEnvironmentVariableA("KVTRKSRD_TRACE", path.c_str());
    Kv::Trace::Attach(&m_filterA);
    EXPECT_TRUE(Kv::Trace::On());
    KV_TRACE("engine Read failed {}", Kv::TraceHr(0x80070015));
    Kv::Trace::Detach(&m_filterA);
    const std::string first = ReadFile(path);
    EXPECT_NE(first.find("trace on: process "), std::string::npos) << first;
    EXPECT_NE(first.find("engine Read failed 0x80070015\n"), std::string::npos) << first;
    EXPECT_NE(first.find("filter " + Addr(&m_filterA) + " released\n"), std::string::npos);

    // A second traced filter appends.
    Kv::Trace::Attach(&m_filterB);
    Kv::Trace::Detach(&m_filterB);
    const std::string both = ReadFile(path);
    EXPECT_EQ(both.compare(0, first.size(), first), 0) << "the earlier lines are kept";
    EXPECT_NE(both.find("filter " + Addr(&m_filterB) + " created\n", first.size()),
              std::string::npos);

    // Off again: the next filter is not traced, the file does not grow. ("0"
    // rather than unset: under Wine another test process may have the
    // registry value set for a moment.)
    SetEnvironmentVariableA("KVTRKSRD_TRACE", "0");
    Kv::Trace::Attach(&m_filterA);
    EXPECT_FALSE(Kv::Trace::On());
    KV_TRACE("not traced");
    Kv::Trace::Detach(&m_filterA);
    EXPECT_EQ(ReadFile(path), both);
    std::remove(path.c_str());
}

} // namespace
