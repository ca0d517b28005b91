// The counting allocator: glibc's own entry points (__libc_*) do the work,
// these definitions in the executable take the place of the library's for
// every caller in the process.
#include "native/alloc_counter.h"

#if KV_BENCH_COUNT_ALLOCS

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<uint64_t> g_cAllocations{0};

void Count() {
    g_cAllocations.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

uint64_t AllocCounter::Allocations() {
    return g_cAllocations.load(std::memory_order_relaxed);
}

extern "C" {

void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size) {
    Count();
    return __libc_realloc(p, size);
}

void free(void* p) {
    __libc_free(p);
}

void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** pp, size_t alignment, size_t size) {
    Count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *pp = p;
    return 0;
}

} // extern "C"

#else

// Not counted (a sanitizer build replaces the allocator itself).
uint64_t AllocCounter::Allocations() {
    return 0;
}

#endif
