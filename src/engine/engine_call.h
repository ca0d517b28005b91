// Calls into the track engine as the trace sees them.
#pragma once

#include "engine/engine.h"
#include "trace/trace.h"

// The result of a call into the engine, passed through unchanged; a failing
// one is traced first with the call's name ("IKvAudioReader::Read"), also
// where the filter does not look at the result.
inline HRESULT EngineResult(HRESULT hr, const char* pszCall) {
    if (FAILED(hr)) {
        KV_TRACE("engine {} failed {}", pszCall, Kv::TraceHr(hr));
    }
    return hr;
}
// Anything but an HRESULT is refused at compile time (see ThrowIfFailed).
template <class T> HRESULT EngineResult(T, const char*) {
    static_assert(sizeof(T) == 0, "EngineResult takes an HRESULT");
    return E_FAIL;
}
