// The host's IKvTracksReader properties as both front ends keep them: the
// eight plain values (CReaderProperties) and the password's secret buffer.
//
// Locks: none. Every plain property is one aligned 32-bit value stored and
// loaded whole (RelaxedLoad/Store), so host threads may set them at any time
// while the front end's threads read them back. The password buffer is the
// front end's own member and is written only by its SetPassword.
#pragma once

#include "engine/engine.h"
#include "platform/relaxed.h"

#include <cstddef>

// Each plain property with the value it starts with.
#define KV_READER_PROPERTY_LIST(X)                                                                 \
    X(WidestTrackChannels, 0)                                                                      \
    X(Reserved1, 0)                                                                                \
    X(Reserved2, 0)                                                                                \
    X(PlaySelection, 0)                                                                            \
    X(StrictTrackState, 1)                                                                         \
    X(Reserved3, 1)                                                                                \
    X(PlayFromPosition, 1)                                                                         \
    X(ReaderParameter, 0)

namespace Kv {

class CReaderProperties {
public:
#define KV_READER_PROPERTY_ACCESS(Name, initial)                                                   \
    LONG Name() const {                                                                            \
        return RelaxedLoad(m_l##Name);                                                             \
    }                                                                                              \
    void Set##Name(LONG lValue) {                                                                  \
        RelaxedStore(m_l##Name, lValue);                                                           \
    }
    KV_READER_PROPERTY_LIST(KV_READER_PROPERTY_ACCESS)
#undef KV_READER_PROPERTY_ACCESS

private:
#define KV_READER_PROPERTY_MEMBER(Name, initial) LONG m_l##Name = initial;
    KV_READER_PROPERTY_LIST(KV_READER_PROPERTY_MEMBER)
#undef KV_READER_PROPERTY_MEMBER
};

// The size of a password buffer: at most 16 characters and the terminator.
constexpr size_t kPasswordBufferSize = 17;

// Overwrites a secret so that the compiler cannot drop the stores.
void WipeSecret(char* p, size_t cb);

// Keeps pszPassword in szSecret, the old secret wiped first: E_POINTER for
// null, E_INVALIDARG (szSecret untouched) unless it has 4 to 16 characters.
// Measures at most one character past the limit: the caller's string may be
// long, and only whether it fits matters.
HRESULT KeepPassword(char (&szSecret)[kPasswordBufferSize], const char* pszPassword);

} // namespace Kv

// Defines Class's IKvTracksReader getter and setter of every plain property
// over its CReaderProperties member `props`. ON_SET(Name, lValue) is expanded
// at the start of each setter (a trace, or nothing).
#define KV_DEFINE_READER_PROPERTY(Class, props, ON_SET, Name)                                      \
    STDMETHODIMP_(void) Class::Set##Name(LONG lValue) {                                            \
        ON_SET(Name, lValue)                                                                       \
        (props).Set##Name(lValue);                                                                 \
    }                                                                                              \
    STDMETHODIMP_(LONG) Class::Get##Name() {                                                       \
        return (props).Name();                                                                     \
    }
#define KV_DEFINE_READER_PROPERTIES(Class, props, ON_SET)                                          \
    KV_DEFINE_READER_PROPERTY(Class, props, ON_SET, WidestTrackChannels)                           \
    KV_DEFINE_READER_PROPERTY(Class, props, ON_SET, Reserved1)                                     \
    KV_DEFINE_READER_PROPERTY(Class, props, ON_SET, Reserved2)                                     \
    KV_DEFINE_READER_PROPERTY(Class, props, ON_SET, PlaySelection)                                 \
    KV_DEFINE_READER_PROPERTY(Class, props, ON_SET, StrictTrackState)                              \
    KV_DEFINE_READER_PROPERTY(Class, props, ON_SET, Reserved3)                                     \
    KV_DEFINE_READER_PROPERTY(Class, props, ON_SET, PlayFromPosition)                              \
    KV_DEFINE_READER_PROPERTY(Class, props, ON_SET, ReaderParameter)
