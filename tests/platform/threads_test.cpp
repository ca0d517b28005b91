// CreateThread, waits on thread handles, exit codes and thread ids.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include "support/watchdog.h"

namespace {

// Shared between a test and its thread. The inputs are set before CreateThread, dwSeenId is read
// only after a wait, and the struct must outlive the routine's use of it.
struct ThreadRun {
    HANDLE hGo = nullptr;   // the routine waits for it when set
    HANDLE hDone = nullptr; // set by the routine when set
    DWORD dwSeenId = 0;
    DWORD dwExitCode = 0;
};

DWORD WINAPI Routine(LPVOID pv) {
    auto* run = static_cast<ThreadRun*>(pv);
    run->dwSeenId = GetCurrentThreadId();
    if (run->hGo != nullptr) {
        WaitForSingleObject(run->hGo, INFINITE);
    }
    // Nothing of *run is touched after hDone: the test may end at once.
    const DWORD exitCode = run->dwExitCode;
    if (run->hDone != nullptr) {
        SetEvent(run->hDone);
    }
    return exitCode;
}

TEST(Threads, HandleSignalsWithTheRoutinesExitCodeAndId) {
    CWatchdog watchdog;
    ThreadRun run;
    run.dwExitCode = 0xC0DE;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, Routine, &run, 0, &id);
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
    // Reading dwSeenId is safe from a race because the wait above saw the routine end.
    EXPECT_EQ(id, run.dwSeenId);
    EXPECT_NE(GetCurrentThreadId(), id);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(0xC0DEu, exitCode);
    // A finished thread stays signalled.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 0));
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(Threads, RunningThreadIsStillActiveAndNotSignalled) {
    CWatchdog watchdog;
    ThreadRun run;
    // Manual reset and initially unset: the routine stays parked until SetEvent, so the timeouts
    // below do not depend on scheduling.
    run.hGo = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, Routine, &run, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 10));
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    // STILL_ACTIVE is an ordinary value, 259, so a routine that returned it would look as if it
    // were running.
    EXPECT_EQ(STILL_ACTIVE, exitCode);
    SetEvent(run.hGo);
    // The routine uses hGo and the stack-based run, so both must last until it has ended.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, INFINITE));
    CloseHandle(thread);
    CloseHandle(run.hGo);
}

TEST(Threads, ClosingTheHandleLetsTheThreadRunOn) {
    CWatchdog watchdog;
    ThreadRun run;
    run.hGo = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    run.hDone = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, Routine, &run, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // Closing gives up the handle, not the thread. From here hDone is the only way to learn that
    // the routine has finished with run.
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(run.hGo);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(run.hDone, INFINITE));
    CloseHandle(run.hGo);
    CloseHandle(run.hDone);
}

TEST(Threads, PriorityIsKeptPerHandle) {
    CWatchdog watchdog;
    ThreadRun run;
    HANDLE thread = CreateThread(nullptr, 0, Routine, &run, 0, nullptr);
    // This routine waits for nothing and may already have ended, so the priority calls must work
    // on a finished thread as well.
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(thread));
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_ABOVE_NORMAL));
    EXPECT_EQ(THREAD_PRIORITY_ABOVE_NORMAL, GetThreadPriority(thread));
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST(Threads, UnsupportedRequestsFail) {
    ThreadRun run;
    EXPECT_EQ(nullptr, CreateThread(nullptr, 0, Routine, &run, CREATE_SUSPENDED, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
    EXPECT_EQ(nullptr, CreateThread(nullptr, 0, nullptr, &run, 0, nullptr));
    DWORD exitCode = 0;
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The event is a valid handle of the wrong kind, so the call has to check the type of object
    // behind it.
    EXPECT_FALSE(GetExitCodeThread(event, &exitCode));
    CloseHandle(event);
}

TEST(Threads, IdsAreStablePerThreadAndDistinct) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_NE(0u, mine);
    EXPECT_EQ(mine, GetCurrentThreadId());
    ThreadRun first;
    ThreadRun second;
    HANDLE threads[2] = {CreateThread(nullptr, 0, Routine, &first, 0, nullptr),
                         CreateThread(nullptr, 0, Routine, &second, 0, nullptr)};
    // TRUE waits for both threads, so both ids are written before they are compared. The threads
    // may have run one after the other; their ids must differ even then.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, threads, TRUE, INFINITE));
    EXPECT_NE(first.dwSeenId, second.dwSeenId);
    EXPECT_NE(mine, first.dwSeenId);
    for (HANDLE t : threads) {
        CloseHandle(t);
    }
}

} // namespace
