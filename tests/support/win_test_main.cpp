// The test executables' main in the Windows builds: runs the tests, then
// returns only once every thread of the process has finished starting.
//
// Wine 8's 32-bit signal handling crashes a process that exits while one of
// its threads is still in its start-up handshake with the server (the exit
// signal reaches a thread whose segment registers are not set up yet). The
// thread in question is usually the watcher GoogleTest starts the first time
// a thread-local of its own is used. A thread has finished starting once the
// loader has called the executable's TLS callbacks for it, so the callback
// below counts attaches and detaches, and main waits until the number of
// live, started threads reaches the number of threads a snapshot lists.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

// Threads past their attach notification, minus those past their detach
// notification; the main thread (process attach) counts from the start.
volatile LONG g_lStartedThreads = 1;

void NTAPI ThreadNotice(PVOID /*hModule*/, DWORD dwReason, PVOID /*pReserved*/) {
    if (dwReason == DLL_THREAD_ATTACH) {
        InterlockedIncrement(&g_lStartedThreads);
    } else if (dwReason == DLL_THREAD_DETACH) {
        InterlockedDecrement(&g_lStartedThreads);
    }
}

// The number of threads the system lists for this process, or -1.
LONG ListedThreads() {
    HANDLE hSnapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (hSnapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const DWORD dwProcess = GetCurrentProcessId();
    LONG lCount = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL bMore = Thread32First(hSnapshot, &entry); bMore;
         bMore = Thread32Next(hSnapshot, &entry)) {
        if (entry.th32OwnerProcessID == dwProcess) {
            ++lCount;
        }
    }
    CloseHandle(hSnapshot);
    return lCount;
}

// Waits (at most about ten seconds) until every listed thread has started.
// A thread that has detached but is still listed only delays the answer
// until it is gone.
void WaitForThreadsStarted() {
    const DWORD dwLimitMs = 10000;
    const DWORD dwStart = GetTickCount();
    LONG lListed = -1;
    for (;;) {
        lListed = ListedThreads();
        if (lListed < 0 || InterlockedCompareExchange(&g_lStartedThreads, 0, 0) >= lListed) {
            return;
        }
        if (GetTickCount() - dwStart > dwLimitMs) {
            break;
        }
        Sleep(1);
    }
    std::fprintf(stderr,
                 "test main: %ld of %ld threads still starting after %lu ms; exiting anyway\n",
                 lListed - g_lStartedThreads, lListed, dwLimitMs);
}

} // namespace

// The loader calls the callbacks placed between mingw's .CRT$XLA and
// .CRT$XLZ markers for every thread that starts or ends.
extern "C" __attribute__((section(".CRT$XLK"), used)) const PIMAGE_TLS_CALLBACK g_kvThreadNotice =
    ThreadNotice;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    WaitForThreadsStarted();
    return result;
}
