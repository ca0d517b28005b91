// Counts every heap allocation of the process: the benchmark binary
// replaces malloc, calloc, realloc and the aligned allocators (operator new
// and the platform's allocator end up there too) with counting versions that
// forward to the C library. Reading the count is one relaxed load. Built
// with KV_BENCH_COUNT_ALLOCS only; otherwise the count stays 0.
#pragma once

#include <cstdint>

namespace AllocCounter {

// Allocations (malloc, calloc, realloc, aligned) since the process started.
uint64_t Allocations();

} // namespace AllocCounter
