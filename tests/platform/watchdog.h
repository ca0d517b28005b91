// A watchdog for threaded tests: if the scope is still running after the
// limit, the process reports the test's name and aborts, so a hang fails
// the test instead of stalling the run. It uses only the standard library,
// never the primitives under test.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit = std::chrono::seconds(30));
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_bDone = false; // m_lock
    std::thread m_thread;
};
