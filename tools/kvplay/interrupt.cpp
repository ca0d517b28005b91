#include "interrupt.h"

#include <atomic>

namespace KvPlay {
namespace {

std::atomic<bool> s_bInterrupted{false};
// Both created once, never closed: the handler may run until the process ends.
HANDLE s_hInterrupt = CreateEventW(nullptr, TRUE, FALSE, nullptr);
HANDLE s_hScopeEnded = CreateEventW(nullptr, TRUE, TRUE, nullptr);

BOOL WINAPI OnConsoleEvent(DWORD type) {
    s_bInterrupted = true;
    SetEvent(s_hInterrupt);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(s_hScopeEnded, kCloseGraceMs);
    }
    return TRUE;
}

} // namespace

CInterruptScope::CInterruptScope() {
    ResetEvent(s_hScopeEnded);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

CInterruptScope::~CInterruptScope() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    SetEvent(s_hScopeEnded);
}

bool CInterruptScope::Interrupted() {
    return s_bInterrupted;
}

HANDLE CInterruptScope::Event() {
    return s_hInterrupt;
}

} // namespace KvPlay
