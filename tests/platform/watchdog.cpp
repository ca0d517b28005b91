/*
 * The constructor starts a thread that waits on m_done, and the destructor sets m_bDone under the
 * lock, notifies and joins, so a notification sent before the wait begins is not lost: the
 * predicate is checked first.
 */
#include "watchdog.h"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

Watchdog::Watchdog(std::chrono::seconds limit) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "?";
    m_thread = std::thread([this, limit, name] {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_done.wait_for(lock, limit, [this] { return m_bDone; })) {
            std::fprintf(stderr, "watchdog: %s hung for %lld s\n", name.c_str(),
                         static_cast<long long>(limit.count()));
            std::abort();
        }
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bDone = true;
    }
    m_done.notify_all();
    m_thread.join();
}
