// The trace's queue, its writer thread and its switch (trace.h).
#include "trace/trace.h"

#include "platform/critsec.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace Kv {
namespace Trace {

int g_nTraceOn = 0;

namespace {

const size_t kPathBytes = 520; // the switch's text: a file's path at the most

// Everything behind the switch. One per process, never destroyed while a
// filter lives (the last Detach stops the writer first).
struct TraceState {
    // Life: Attach, Detach; held while the writer starts and stops.
    CCritSec lifeLock;
    int cFilters = 0;           // live filters; under lifeLock
    HANDLE hThread = NULL;      // the writer; under lifeLock
    std::FILE* pFile = NULL;    // opened and closed under lifeLock, written by the writer
    Sink pfnTestSink = nullptr; // under lifeLock
    // The switch: none in the filter module, whose trace stays off.
    SwitchReader pfnReadSwitch = nullptr; // under lifeLock

    // The queue: a ring of kQueueLines lines. Under queueLock.
    CCritSec queueLock;
    bool bRunning = false;  // lines are taken
    bool bStopping = false; // the writer ends once the ring is empty
    HANDLE hWake = NULL;    // auto reset: the ring was empty and got a line, or stop
    char ring[kQueueLines][kLineBytes];
    size_t head = 0;
    size_t count = 0;
    unsigned long cDropped = 0;
    // The counter at the start and its frequency: written by Start before
    // the trace is on, read by every traced line (relaxed, whole values).
    long long llStart = 0;
    long long llFrequency = 0;
};

TraceState& State() {
    static TraceState s_state;
    return s_state;
}

// One line with its prefix ("KvTrksRd: <thread> <seconds since the trace
// started> ") and its newline, into line[kLineBytes]; returns its length.
size_t FormatLine(const TraceState& s, char* line, const char* pszFormat, const TraceArg* pArgs,
                  size_t cArgs) {
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    const long long llFrequency = RelaxedLoad(s.llFrequency);
    const long long ticks = now.QuadPart - RelaxedLoad(s.llStart);
    const long long ms = llFrequency > 0 ? ticks * 1000 / llFrequency : 0;
    const int n =
        std::snprintf(line, kLineBytes, "KvTrksRd: %5lu %6lld.%03lld ",
                      static_cast<unsigned long>(GetCurrentThreadId()), ms / 1000, ms % 1000);
    size_t cch = n > 0 ? static_cast<size_t>(n) : 0;
    // One byte kept for the newline.
    cch += FormatTraceText(line + cch, kLineBytes - cch - 1, pszFormat, pArgs, cArgs);
    line[cch++] = '\n';
    line[cch] = '\0';
    return cch;
}

// Writer thread only (and the sink it was started with).
void Emit(TraceState& s, Sink pfnSink, const char* pszLine, size_t cch) {
    if (pfnSink != nullptr) {
        pfnSink(pszLine, cch);
        return;
    }
    OutputDebugStringA(pszLine);
    if (s.pFile != NULL) {
        std::fwrite(pszLine, 1, cch, s.pFile);
        std::fflush(s.pFile);
    }
}

DWORD WINAPI WriterProc(LPVOID pv) {
    TraceState& s = *static_cast<TraceState*>(pv);
    const Sink pfnSink = s.pfnTestSink;
    char line[kLineBytes];
    for (;;) {
        WaitForSingleObject(s.hWake, INFINITE);
        bool bStop = false;
        for (;;) {
            size_t cch = 0;
            unsigned long cDropped = 0;
            {
                CAutoLock lock(&s.queueLock);
                cDropped = s.cDropped;
                s.cDropped = 0;
                if (s.count > 0) {
                    std::memcpy(line, s.ring[s.head], kLineBytes);
                    cch = std::strlen(line);
                    s.head = (s.head + 1) % kQueueLines;
                    --s.count;
                } else {
                    bStop = s.bStopping;
                }
            }
            if (cDropped != 0) {
                char note[kLineBytes];
                const TraceArg arg(cDropped);
                Emit(s, pfnSink, note,
                     FormatLine(s, note, "{} trace lines dropped (output too slow)", &arg, 1));
            }
            if (cch == 0) {
                break;
            }
            Emit(s, pfnSink, line, cch);
        }
        if (bStop) {
            return 0;
        }
    }
}

// The wake event and the file, once the writer has ended (or never ran).
void CloseOutput(TraceState& s) {
    CloseHandle(s.hWake);
    s.hWake = NULL;
    if (s.pFile != NULL) {
        std::fclose(s.pFile);
        s.pFile = NULL;
    }
}

// Under lifeLock, with no writer running.
void Start(TraceState& s) {
    char text[kPathBytes];
    const char* pszFile = nullptr;
    if (s.pfnTestSink == nullptr) {
        text[0] = '\0';
        const SwitchReader pfnRead = s.pfnReadSwitch;
        if (pfnRead != nullptr) {
            pfnRead(text, sizeof text);
        }
        const TraceSetting setting = ParseTraceSetting(text);
        if (!setting.bOn) {
            return;
        }
        pszFile = setting.pszFile;
    }
    HANDLE hWake = CreateEventA(NULL, FALSE, FALSE, NULL);
    if (hWake == NULL) {
        return;
    }
    {
        CAutoLock lock(&s.queueLock);
        s.hWake = hWake;
        s.head = 0;
        s.count = 0;
        s.cDropped = 0;
        s.bStopping = false;
        s.bRunning = true;
    }
    s.pFile = pszFile != nullptr ? std::fopen(pszFile, "a") : NULL;
    s.hThread = CreateThread(NULL, 0, WriterProc, &s, 0, NULL);
    if (s.hThread == NULL) {
        {
            CAutoLock lock(&s.queueLock);
            s.bRunning = false;
        }
        CloseOutput(s);
        return;
    }
    LARGE_INTEGER counter = {};
    QueryPerformanceFrequency(&counter);
    RelaxedStore(s.llFrequency, static_cast<long long>(counter.QuadPart));
    QueryPerformanceCounter(&counter);
    RelaxedStore(s.llStart, static_cast<long long>(counter.QuadPart));
    RelaxedStore(g_nTraceOn, 1);
    KV_TRACE("trace on: process {}, output {}", GetCurrentProcessId(),
             pszFile != nullptr ? pszFile : "debugger");
    if (pszFile != nullptr && s.pFile == NULL) {
        KV_TRACE("cannot open the trace file {}: lines go to the debugger only", pszFile);
    }
}

// Under lifeLock, with the writer running: it finishes the queue and ends.
void Stop(TraceState& s) {
    {
        CAutoLock lock(&s.queueLock);
        RelaxedStore(g_nTraceOn, 0);
        s.bRunning = false;
        s.bStopping = true;
        SetEvent(s.hWake);
    }
    WaitForSingleObject(s.hThread, INFINITE);
    CloseHandle(s.hThread);
    s.hThread = NULL;
    CloseOutput(s);
}

} // namespace

void WriteArgs(const char* pszFormat, const TraceArg* pArgs, size_t cArgs) {
    TraceState& s = State();
    char line[kLineBytes];
    const size_t cch = FormatLine(s, line, pszFormat, pArgs, cArgs);

    CAutoLock lock(&s.queueLock);
    if (!s.bRunning) {
        return;
    }
    if (s.count == kQueueLines) {
        ++s.cDropped;
        return;
    }
    std::memcpy(s.ring[(s.head + s.count) % kQueueLines], line, cch + 1);
    if (s.count++ == 0) {
        SetEvent(s.hWake);
    }
}

void SetSwitchReader(SwitchReader pfnRead) {
    TraceState& s = State();
    CAutoLock lock(&s.lifeLock);
    s.pfnReadSwitch = pfnRead;
}

void Attach(const void* pFilter) {
    TraceState& s = State();
    CAutoLock lock(&s.lifeLock);
    if (s.cFilters++ == 0 && s.hThread == NULL) {
        Start(s);
    }
    KV_TRACE("filter {} created", pFilter);
}

void Detach(const void* pFilter) {
    TraceState& s = State();
    CAutoLock lock(&s.lifeLock);
    KV_TRACE("filter {} released", pFilter);
    if (--s.cFilters == 0 && s.hThread != NULL) {
        Stop(s);
    }
}

void SetSinkForTesting(Sink pfnSink) {
    TraceState& s = State();
    CAutoLock lock(&s.lifeLock);
    s.pfnTestSink = pfnSink;
}

} // namespace Trace
} // namespace Kv
