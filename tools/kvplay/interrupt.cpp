/*
 * Console events set one process-wide flag; a manual-reset event, signalled while no scope exists,
 * makes a closing console wait until the scope ends.
 */
#include "kvplay/interrupt.h"

#include <atomic>

namespace KvPlay {
namespace {

std::atomic<bool> s_bInterrupted{false};
// Created once, never closed: the handler may run until the process ends.
HANDLE s_hScopeEnded = CreateEventW(nullptr, TRUE, TRUE, nullptr);

BOOL WINAPI OnConsoleEvent(DWORD type) {
    s_bInterrupted = true;
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(s_hScopeEnded, kCloseGraceMs);
    }
    return TRUE;
}

} // namespace

CInterruptScope::CInterruptScope() {
    // Flag and event are reset before the handler is registered, so an interrupt arriving right
    // after registration is not erased.
    s_bInterrupted = false;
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

} // namespace KvPlay
