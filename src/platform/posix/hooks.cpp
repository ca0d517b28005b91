// The test hooks: atomic counters, readable from any thread.
#include "hooks.h"

#include "kv_posix_hooks.h"

namespace kv_posix {

// Keeps one process-wide set of atomic counters, built on first use, so that test code can arm
// allocation failures and read call and live-object counts while other threads update them.
HookCounters& Hooks() {
    static HookCounters counters;
    return counters;
}

bool TakeFailure(std::atomic<LONG>& pending) {
    LONG current = pending.load();
    while (current > 0) {
        // A failed exchange reloads current, so the loop tests it again: with one failure pending
        // and two callers racing, one takes it and the other sees 0 and returns false.
        if (pending.compare_exchange_weak(current, current - 1)) {
            return true;
        }
    }
    return false;
}

} // namespace kv_posix

using kv_posix::Hooks;

void KvHookFailNextGlobalAllocs(LONG count) {
    Hooks().failGlobalAllocs.store(count > 0 ? count : 0);
}
void KvHookFailNextTaskMemAllocs(LONG count) {
    Hooks().failTaskMemAllocs.store(count > 0 ? count : 0);
}
LONG KvHookGlobalAllocCalls() {
    return Hooks().globalAllocCalls.load();
}
LONG KvHookTaskMemAllocCalls() {
    return Hooks().taskMemAllocCalls.load();
}
LONG KvHookLiveAllocators() {
    return Hooks().liveAllocators.load();
}
LONG KvHookLiveSamples() {
    return Hooks().liveSamples.load();
}
LONG KvHookOutstandingSamples() {
    return Hooks().outstandingSamples.load();
}
