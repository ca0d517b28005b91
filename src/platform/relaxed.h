// Unlocked access to single aligned values that several threads share
// (flags, the playback rate, the buffer duration): each load and store is
// whole, with no ordering beyond that. Both compilers we build with (GCC and
// clang, natively and for mingw) provide these builtins.
#pragma once

template <class T> inline T RelaxedLoad(const T& value) {
    T result;
    __atomic_load(&value, &result, __ATOMIC_RELAXED);
    return result;
}

template <class T> inline void RelaxedStore(T& target, T value) {
    __atomic_store(&target, &value, __ATOMIC_RELAXED);
}
