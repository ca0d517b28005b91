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
