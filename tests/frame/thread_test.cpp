// The worker thread's request protocol: answers, pending requests, callers
// on several threads, a worker that ends without answering, COM on the worker.
#include "frame/thread.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const DWORD kQuit = 0xFFFFFFFF;

// Answers every request with its parameter + 1 until told kQuit. When
// bPollFirst is set it first spins on CheckRequest, then reads the same
// request again with GetRequest: a request must stay pending until Reply.
class CEchoThread : public CAMThread {
public:
    bool bPollFirst = false;
    std::atomic<int> cPolledMismatch{0};
    std::atomic<HRESULT> hrComOnWorker{E_UNEXPECTED};

    DWORD ThreadProc() override {
        hrComOnWorker = CoInitializeEx(NULL, COINIT_MULTITHREADED);
        if (SUCCEEDED(hrComOnWorker)) {
            CoUninitialize();
        }
        for (;;) {
            if (bPollFirst) {
                DWORD dwPolled = 0;
                while (!CheckRequest(&dwPolled)) {
                    Sleep(0);
                }
                if (!CheckRequest(NULL) || GetRequestParam() != dwPolled) {
                    ++cPolledMismatch;
                }
            }
            DWORD dw = GetRequest();
            if (dw == kQuit) {
                Reply(0);
                return 0;
            }
            Reply(dw + 1);
        }
    }
};

// Ends at once, answering nothing.
class CQuitterThread : public CAMThread {
public:
    DWORD ThreadProc() override { return 7; }
};

TEST(CAMThreadTest, WithoutAWorkerCallsFailAndCloseDoesNothing) {
    CEchoThread thread;
    EXPECT_FALSE(thread.ThreadExists());
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), thread.CallWorker(1));
    thread.Close();
    EXPECT_FALSE(thread.ThreadExists());
}

TEST(CAMThreadTest, AnswersEachRequestAndRefusesASecondWorker) {
    CWatchdog watchdog("echo worker");
    CEchoThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_TRUE(thread.ThreadExists());
    EXPECT_FALSE(thread.Create());
    for (DWORD dw : {0u, 1u, 41u, 0x7FFFFFFFu}) {
        EXPECT_EQ(dw + 1, thread.CallWorker(dw));
    }
    EXPECT_EQ(0u, thread.CallWorker(kQuit));
    thread.Close();
    EXPECT_FALSE(thread.ThreadExists());
    // The worker runs inside the multithreaded apartment already.
    EXPECT_EQ(S_FALSE, thread.hrComOnWorker.load());

    // The same object can start a new worker after Close.
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(6u, thread.CallWorker(5));
    EXPECT_EQ(0u, thread.CallWorker(kQuit));
    thread.Close();
}

TEST(CAMThreadTest, CheckRequestLeavesTheRequestPendingUntilReply) {
    CWatchdog watchdog("polling worker");
    CEchoThread thread;
    thread.bPollFirst = true;
    ASSERT_TRUE(thread.Create());
    for (DWORD dw = 10; dw < 20; ++dw) {
        EXPECT_EQ(dw + 1, thread.CallWorker(dw));
        // Answered: no request is pending any more.
        EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT),
                  WaitForSingleObject(thread.GetRequestHandle(), 0));
    }
    EXPECT_EQ(0u, thread.CallWorker(kQuit));
    thread.Close();
    EXPECT_EQ(0, thread.cPolledMismatch.load());
}

// Callers on several threads are served one at a time, each with its own
// answer.
TEST(CAMThreadTest, ConcurrentCallersGetTheirOwnAnswers) {
    CWatchdog watchdog("concurrent callers");
    CEchoThread thread;
    ASSERT_TRUE(thread.Create());
    std::atomic<int> cWrong{0};
    std::vector<std::thread> callers;
    for (DWORD base = 0; base < 4; ++base) {
        callers.emplace_back([&thread, &cWrong, base] {
            for (DWORD i = 0; i < 200; ++i) {
                DWORD dw = base * 100000 + i;
                if (thread.CallWorker(dw) != dw + 1) {
                    ++cWrong;
                }
            }
        });
    }
    for (std::thread& t : callers) {
        t.join();
    }
    EXPECT_EQ(0, cWrong.load());
    EXPECT_EQ(0u, thread.CallWorker(kQuit));
    thread.Close();
}

// A worker that has ended can never answer: the call fails instead of
// waiting for ever, and Close still works.
TEST(CAMThreadTest, CallToAWorkerThatEndedFails) {
    CWatchdog watchdog("ended worker");
    CQuitterThread thread;
    ASSERT_TRUE(thread.Create());
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), thread.CallWorker(1));
    EXPECT_EQ(static_cast<DWORD>(E_FAIL), thread.CallWorker(2));
    // The unanswered request is withdrawn: a later worker does not see it.
    EXPECT_FALSE(thread.CheckRequest(NULL));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(thread.GetRequestHandle(), 0));
    thread.Close();
    EXPECT_FALSE(thread.ThreadExists());
}

} // namespace
