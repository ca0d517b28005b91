// Calls into the track engine as the trace sees them.
#pragma once

#include "engine/engine.h"
#include "engine/engine_guard.h"
#include "trace/trace.h"

#include <type_traits>

// The result of a call into the engine, passed through unchanged; a failing
// one is traced first with the call's name ("IKvAudioReader::Read"), also
// where the filter does not look at the result.
inline HRESULT EngineResult(HRESULT hr, const char* pszCall) {
    if (FAILED(hr)) {
        KV_TRACE("engine {} failed {}", pszCall, Kv::TraceHr(hr));
    }
    return hr;
}

namespace Kv {

// Makes the call inside the engine guard (engine_guard.h) and gives its
// result, for callers that trace a failure themselves. A foreign exception
// becomes E_FAIL, traced with its code.
template <class Call> HRESULT GuardedEngineCall(Call call, const char* pszCall) {
    // Anything but an HRESULT is refused at compile time (see ThrowIfFailed).
    static_assert(std::is_same<decltype(call()), HRESULT>::value, "EngineResult takes an HRESULT");
    DWORD dwException = 0;
    const HRESULT hr = KvGuardedEngineCall(
        [](void* pCall) -> HRESULT { return (*static_cast<Call*>(pCall))(); }, &call, &dwException);
    if (dwException != 0) {
        KV_TRACE("engine {} raised exception {}", pszCall, Kv::TraceHr(dwException));
    }
    return hr;
}

// GuardedEngineCall, then its result treated as EngineResult does.
template <class Call> HRESULT GuardedEngineResult(Call call, const char* pszCall) {
    // The function, not the macro below.
    return (EngineResult)(GuardedEngineCall(call, pszCall), pszCall);
}

} // namespace Kv

// Every EngineResult(call, name) from here on makes the call inside the
// guard: the call expression is evaluated in the guarded lambda, not before.
#define EngineResult(call, pszCall) Kv::GuardedEngineResult([&]() { return (call); }, pszCall)
