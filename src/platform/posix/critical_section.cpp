// CRITICAL_SECTION as a recursive mutex living in the structure's opaque
// storage.
#include <windows.h>

#include <mutex>
#include <new>

namespace {

// The mutex is built inside the caller's structure, so a library whose mutex is larger must fail
// the build rather than overrun it.
static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::Opaque),
              "the opaque storage holds the mutex");
static_assert(alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION),
              "the opaque storage is aligned for the mutex");

// Valid only between InitializeCriticalSection and DeleteCriticalSection, while a mutex lives in
// the storage.
std::recursive_mutex& MutexOf(LPCRITICAL_SECTION cs) {
    return *std::launder(reinterpret_cast<std::recursive_mutex*>(cs->Opaque));
}

} // namespace

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    new (lpCriticalSection->Opaque) std::recursive_mutex();
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    // The owning thread may enter again without blocking, but must leave as often as it entered.
    MutexOf(lpCriticalSection).lock();
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    return MutexOf(lpCriticalSection).try_lock() ? TRUE : FALSE;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    MutexOf(lpCriticalSection).unlock();
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    // Ends the mutex's life without freeing memory, since the storage belongs to the caller's
    // structure. No thread may still hold it.
    MutexOf(lpCriticalSection).~recursive_mutex();
}
