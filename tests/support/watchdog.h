// CWatchdog: ends the test process when a threaded test hangs.
//
// Construct one at the top of a test (or of one step of it) that waits on
// other threads; if it is still alive after its limit it prints what it
// guards and aborts, so that a deadlock fails the case at once instead of
// stalling the whole run. It uses only the standard library, never the
// primitives under test (the platform layer's own tests use it too).
//
// Thread safety: construct and destroy on the same thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

class CWatchdog {
public:
    // Guards the rest of the running test, named by GoogleTest.
    explicit CWatchdog(int nSeconds = 60) : CWatchdog(CurrentTest(), nSeconds) {}
    // Guards what pszWhat names ("seek 12 with a held-up worker").
    explicit CWatchdog(const char* pszWhat, int nSeconds = 30)
        : CWatchdog(std::string(pszWhat), nSeconds) {}
    CWatchdog(std::string what, int nSeconds)
        : m_thread([this, what, nSeconds] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(nSeconds),
                                   [this] { return m_bDone; })) {
                  std::fprintf(stderr, "watchdog: '%s' still running after %d s\n", what.c_str(),
                               nSeconds);
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~CWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bDone = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

private:
    static std::string CurrentTest() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return info != nullptr ? std::string(info->test_suite_name()) + "." + info->name()
                               : std::string("?");
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_bDone = false; // m_mutex
    std::thread m_thread; // last: started once the members above exist
};
