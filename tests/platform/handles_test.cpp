// Events, semaphores, waits on one or several objects, and CloseHandle.
#include "platform/platform.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/watchdog.h"

namespace {

// Drives events and semaphores through single and multiple waits and checks which signals a wait
// uses up. State is mostly probed with a zero timeout, which also consumes an auto-reset signal or
// a semaphore count, so the order of the waits is part of each expectation. Where a thread blocks
// without a limit, the test signals the object, joins the thread and only then closes the handle.
// The remaining tests pass null, foreign, closed or wrong-kind handles and expect an error result.
struct EventCase {
    BOOL manualReset;
    BOOL initialState;
    bool signalBeforeWaits;
    DWORD firstWait;
    DWORD secondWait;
};

// The second wait is what tells the modes apart. After one signal, a manual-reset event satisfies
// both waits, while an auto-reset event is used up by the first and the second times out.
TEST(Events, ResetModesAndInitialState) {
    const EventCase table[] = {
        // A manual-reset event stays signalled through waits.
        {TRUE, FALSE, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {TRUE, TRUE, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
        // An auto-reset event releases one wait per signal.
        {FALSE, FALSE, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {FALSE, TRUE, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
        // Never signalled.
        {TRUE, FALSE, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, FALSE, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const EventCase& row : table) {
        HANDLE event = CreateEventW(nullptr, row.manualReset, row.initialState, nullptr);
        ASSERT_NE(nullptr, event);
        if (row.signalBeforeWaits) {
            EXPECT_TRUE(SetEvent(event));
        }
        EXPECT_EQ(row.firstWait, WaitForSingleObject(event, 0)) << row.manualReset;
        EXPECT_EQ(row.secondWait, WaitForSingleObject(event, 10)) << row.manualReset;
        // For some rows the event is already unsignalled here, and ResetEvent must still succeed.
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST(Events, SetWakesAnInfiniteWaitOnAnotherThread) {
    CWatchdog watchdog;
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    // Starts at a value that no successful wait returns, so the check after the join cannot pass
    // unless the thread stored its result.
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    // No synchronisation with the waiter is needed: if the signal comes first, the event stays set
    // until the wait begins and consumes it.
    EXPECT_TRUE(SetEvent(event));
    waiter.join();
    EXPECT_EQ(WAIT_OBJECT_0, result.load());
    CloseHandle(event);
}

TEST(Events, OneAutoResetSignalReleasesOneOfTwoWaiters) {
    CWatchdog watchdog;
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, INFINITE) == WAIT_OBJECT_0) {
                ++woken;
            }
        });
    }
    SetEvent(event);
    // Waits for the first wake-up before the pause, so the 20 ms are spent looking for an extra
    // one and not waiting for a thread to start.
    while (woken.load() < 1) {
        Sleep(1);
    }
    Sleep(20); // room for a wrong second wake-up to show
    EXPECT_EQ(1, woken.load());
    // Releases the remaining waiter. Without a second signal the joins below would block, because
    // that thread waits without a limit.
    SetEvent(event);
    for (std::thread& t : waiters) {
        t.join();
    }
    EXPECT_EQ(2, woken.load());
    CloseHandle(event);
}

// Manual-reset events keep their state through the waits, so signals build up: with 2 set the
// answer is index 2, with 1 and 2 set it is index 1. A wait for all still times out until event 0
// is set too.
TEST(Waits, AnyReturnsTheLowestSignalledIndexAndAllNeedsEvery) {
    HANDLE events[3];
    for (HANDLE& e : events) {
        e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    }
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, events, FALSE, 0));
    SetEvent(events[2]);
    EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, events, FALSE, 0));
    SetEvent(events[1]);
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, events, FALSE, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, events, TRUE, 0));
    SetEvent(events[0]);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(3, events, TRUE, 0));
    for (HANDLE e : events) {
        CloseHandle(e);
    }
}

TEST(Waits, WaitAllConsumesEveryAutoResetSignalAndWaitAnyOnlyOne) {
    HANDLE events[2] = {CreateEvent(nullptr, FALSE, TRUE, nullptr),
                        CreateEvent(nullptr, FALSE, TRUE, nullptr)};
    // Both events start signalled, and a wait for any takes only the lowest. The two single waits
    // below confirm that event 0 was consumed and event 1 was left alone.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, events, FALSE, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(events[0], 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(events[1], 0));

    SetEvent(events[0]);
    SetEvent(events[1]);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, events, TRUE, 0));
    // A wait for any would succeed if even one signal had survived, so this timeout shows that
    // both were consumed.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, events, FALSE, 0));
    for (HANDLE e : events) {
        CloseHandle(e);
    }
}

TEST(Waits, WaitAnyWakesWhenALaterObjectIsSignalled) {
    CWatchdog watchdog;
    HANDLE events[2] = {CreateEvent(nullptr, FALSE, FALSE, nullptr),
                        CreateEvent(nullptr, FALSE, FALSE, nullptr)};
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForMultipleObjects(2, events, FALSE, INFINITE); });
    // The second event is signalled, so a wait that blocked on the first object alone would not
    // wake. The result must also carry the offset 1.
    SetEvent(events[1]);
    waiter.join();
    EXPECT_EQ(WAIT_OBJECT_0 + 1, result.load());
    for (HANDLE e : events) {
        CloseHandle(e);
    }
}

TEST(Handles, InvalidAndClosedHandlesFail) {
    HANDLE event = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    int notAHandle = 0;
    // Three kinds of bad value: null, an address that is no kernel object, and the
    // INVALID_HANDLE_VALUE constant. Each must be refused by waiting, setting and closing alike.
    HANDLE bogus[] = {nullptr, &notAHandle, INVALID_HANDLE_VALUE};
    for (HANDLE h : bogus) {
        SetLastError(0);
        EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(h, 0));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
        EXPECT_FALSE(SetEvent(h));
        EXPECT_FALSE(CloseHandle(h));
    }
    // One bad handle among good ones fails the whole wait.
    HANDLE mixed[2] = {event, &notAHandle};
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, mixed, FALSE, 0));
    // A count of zero is an error and not a wait that is trivially satisfied.
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, mixed, FALSE, 0));

    EXPECT_TRUE(CloseHandle(event));
    // The handle value is now stale. A second close and a wait must both notice that, even though
    // the event was signalled when it was closed.
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(event, 0));
}

TEST(Handles, EventCallsRejectOtherKindsOfObject) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 1, nullptr);
    EXPECT_FALSE(SetEvent(semaphore));
    EXPECT_FALSE(ResetEvent(semaphore));
    // The semaphore was created with a count of 1, and this wait still succeeds, so the two
    // refused calls did not use up or clear its count.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
    CloseHandle(semaphore);
}

// The count starts at 2 with a maximum of 3, so two waits pass and the third times out at 0. A
// release that would exceed the maximum is refused as a whole and not cut down to fit.
TEST(Semaphores, CountLimitsWaitsAndReleaseRespectsTheMaximum) {
    HANDLE semaphore = CreateSemaphore(nullptr, 2, 3, nullptr);
    ASSERT_NE(nullptr, semaphore);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));

    LONG previous = -1;
    // 0 + 4 is above 3, so nothing is added and the previous count is not written, which leaves
    // the marker -1 in place.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 4, &previous));
    EXPECT_EQ(-1, previous);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 0, nullptr));
    // 0 + 3 just reaches the maximum, and the old count of 0 is reported. One more release would
    // make 4 and fails.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
    EXPECT_EQ(0, previous);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
    CloseHandle(semaphore);

    // Creation fails when the initial count is above the maximum, and also when the maximum is 0.
    EXPECT_EQ(nullptr, CreateSemaphore(nullptr, 2, 1, nullptr));
    EXPECT_EQ(nullptr, CreateSemaphore(nullptr, 0, 0, nullptr));
}

} // namespace
