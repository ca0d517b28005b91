// CWatchdog: ends the test process when a threaded test hangs.
//
// Construct one at the top of a test that waits on other threads; if it is
// still alive after its limit it prints what it guards and aborts, so a
// deadlock fails the case at once instead of stalling the whole run.
// Thread safety: construct and destroy on the same thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

class CWatchdog {
public:
    explicit CWatchdog(const char* pszWhat, int nSeconds = 30)
        : m_thread([this, pszWhat, nSeconds] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (!m_done.wait_for(lock, std::chrono::seconds(nSeconds),
                                   [this] { return m_bDone; })) {
                  std::fprintf(stderr, "watchdog: '%s' still running after %d s\n", pszWhat,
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
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_bDone = false;
    std::thread m_thread;
};
