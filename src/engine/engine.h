// The track engine as the stream uses it: the public interfaces and the
// exception that carries an HRESULT, plus the play range.
#pragma once

#include "platform/platform.h"

#include <KvTrksRd/KvTrksRd.h>

// Throws CKorvException for a failing HRESULT; the engine-facing operations
// catch it at their end and return the code.
inline void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) {
        throw CKorvException(hr);
    }
}
// Anything but an HRESULT (a bool, a count, a Win32 error code) is refused
// at compile time: FAILED means nothing for those.
template <class T> void ThrowIfFailed(T) {
    static_assert(sizeof(T) == 0, "ThrowIfFailed takes an HRESULT");
}

// The code a caught CKorvException stands for. A failure and S_FALSE (the
// end of data, which travels the same way) are taken as they are; any other
// success code thrown is the engine outside its contract (nothing was done
// that the code could report), so it is E_UNEXPECTED: a fill must not pass
// for a sample it never filled.
inline HRESULT ResultOfKorvException(HRESULT hr) noexcept {
    return FAILED(hr) || hr == S_FALSE ? hr : E_UNEXPECTED;
}

// The COM boundary. The engine's code runs inside the filter's methods, and
// nothing it throws may leave one: called from inside a catch (...) block, it
// answers the code of a CKorvException in flight (ResultOfKorvException),
// and E_FAIL for anything else.
inline HRESULT ResultFromCaughtException() noexcept {
    try {
        throw;
    } catch (const CKorvException& e) {
        return ResultOfKorvException(e.m_hr);
    } catch (...) {
        return E_FAIL;
    }
}

// Ends a try block at the COM boundary by returning that code.
#define KV_CATCH_RETURN()                                                                          \
    catch (...) {                                                                                  \
        return ResultFromCaughtException();                                                        \
    }

namespace Kv {

// The play range handed to every reader, in sample frames; llEnd -1 reads
// to the end of the data.
struct RANGE {
    LONGLONG llStart;
    LONGLONG llEnd;
};

class CRange : public RANGE {
public:
    CRange(LONGLONG start = 0, LONGLONG end = -1) {
        llStart = start;
        llEnd = end;
    }
    virtual ~CRange() = default;
    CRange(const CRange&) = default;
    CRange& operator=(const CRange&) = default;
};

} // namespace Kv
