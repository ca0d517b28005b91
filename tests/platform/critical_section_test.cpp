// Critical sections (re-entrant, exclusive across threads) and the
// interlocked operations.
#include "platform/platform.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/watchdog.h"

namespace {

// Checks mutual exclusion at two levels: a critical section that its owner may enter repeatedly,
// and interlocked operations on a bare LONG. Ownership is probed from a second thread, because the
// owner's own attempt would succeed. The contention tests run four threads of 10000 steps each and
// compare the final total, so a single lost update shows up as a number below 40000. Each section
// is initialised before its threads start and deleted only after they are joined.
TEST(CriticalSections, OwnerReentersAndOthersWaitUntilTheLastLeave) {
    CWatchdog watchdog;
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs)); // the owner, a third level
    LeaveCriticalSection(&cs);

    // Tries once on a new thread and reports the outcome. On success that thread leaves again
    // itself, since only the owner may leave, and the section is then free for the next probe or
    // for deletion.
    auto tryFromOtherThread = [&cs] {
        BOOL entered = FALSE;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&cs);
            if (entered) {
                LeaveCriticalSection(&cs);
            }
        });
        other.join();
        return entered;
    };
    EXPECT_FALSE(tryFromOtherThread());
    // The depth went 1, 2, 3 with the entries and back to 2 with the first leave. This leave makes
    // it 1, and the next one makes it 0, when the other thread can get in.
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(tryFromOtherThread()); // still held once
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(tryFromOtherThread());
    DeleteCriticalSection(&cs);
}

TEST(CriticalSections, ExcludeOtherThreads) {
    CWatchdog watchdog;
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    long counter = 0; // guarded by cs
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&cs);
                // The nested entry means the inner leave must not let another thread in while the
                // outer level is still held.
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(40000, counter);
    DeleteCriticalSection(&cs);
}

// Increment and decrement return the result, while the exchange family returns what was there
// before. For example, ExchangeAdd of 3 to 9 returns 9 and leaves 12.
TEST(Interlocked, ResultsFollowTheWindowsConventions) {
    LONG volatile value = 5;
    EXPECT_EQ(6, InterlockedIncrement(&value));   // the new value
    EXPECT_EQ(5, InterlockedDecrement(&value));   // the new value
    EXPECT_EQ(5, InterlockedExchange(&value, 9)); // the old value
    EXPECT_EQ(9, InterlockedExchangeAdd(&value, 3));
    EXPECT_EQ(12, value);
    // CompareExchange returns the old value and stores only on a match.
    EXPECT_EQ(12, InterlockedCompareExchange(&value, 1, 7));
    EXPECT_EQ(12, value);
    EXPECT_EQ(12, InterlockedCompareExchange(&value, 1, 12));
    EXPECT_EQ(1, value);
    LONG volatile negative = 0;
    EXPECT_EQ(-1, InterlockedDecrement(&negative));
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost) {
    CWatchdog watchdog;
    LONG volatile value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                InterlockedIncrement(&value);
            }
        });
    }
    // The joins come before the plain read of value, so no increment can still be under way.
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(40000, value);
}

} // namespace
