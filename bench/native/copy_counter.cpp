// The memcpy wrapper (linked with --wrap=memcpy, see bench/CMakeLists.txt).
#include "native/copy_counter.h"

#include <atomic>
#include <cstddef>

namespace {

std::atomic<uint64_t> g_cbMoved{0};

} // namespace

// The linker binds this name to the library's memcpy; calling memcpy itself in the wrapper would
// recurse.
extern "C" void* __real_memcpy(void* pDst, const void* pSrc, size_t cb);

extern "C" void* __wrap_memcpy(void* pDst, const void* pSrc, size_t cb) {
    // Relaxed suffices for a running total: no increment is lost, but it orders no other data.
    g_cbMoved.fetch_add(cb, std::memory_order_relaxed);
    return __real_memcpy(pDst, pSrc, cb);
}

uint64_t CopyCounter::Bytes() {
    return g_cbMoved.load(std::memory_order_relaxed);
}
