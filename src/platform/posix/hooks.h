// Counters behind kv_posix_hooks.h, shared by the files that count.
#pragma once

#include <atomic>

#include <windef.h>

namespace kv_posix {

struct HookCounters {
    std::atomic<LONG> failGlobalAllocs{0};
    std::atomic<LONG> failTaskMemAllocs{0};
    std::atomic<LONG> globalAllocCalls{0};
    std::atomic<LONG> taskMemAllocCalls{0};
    std::atomic<LONG> liveAllocators{0};
    std::atomic<LONG> liveSamples{0};
    std::atomic<LONG> outstandingSamples{0};
};

HookCounters& Hooks();

// Takes one pending failure from `pending`; true if this call is to fail.
bool TakeFailure(std::atomic<LONG>& pending);

} // namespace kv_posix
