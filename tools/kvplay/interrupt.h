// Ctrl-C, Ctrl-Break and a closing console during a run: instead of ending
// the process on the spot (which would leave --out with the sizes of an
// empty WAV and a temporary file behind), the run is asked to stop, so that
// what was delivered is finished into a readable file and the exit code
// says the run was interrupted (130).
//
// Threads: the system calls the handler on a thread of its own; it only sets
// an atomic flag, which the run's wait reads at each turn (at most 100 ms). For a closing console
// (the process ends once the handler returns) it waits, at most kCloseGraceMs, for the scope to
// end. The scope is built and destroyed on kvplay's main thread, one at a time.
#pragma once

#include "platform/platform.h"

namespace KvPlay {

// What the system gives a console handler before it ends the process.
constexpr DWORD kCloseGraceMs = 4500;

class CInterruptScope {
public:
    CInterruptScope();
    ~CInterruptScope();
    CInterruptScope(const CInterruptScope&) = delete;
    CInterruptScope& operator=(const CInterruptScope&) = delete;

    // True once an interrupt came in the latest scope.
    static bool Interrupted();
};

} // namespace KvPlay
