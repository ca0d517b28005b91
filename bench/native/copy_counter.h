// CopyCounter: the bytes memcpy has moved in this program, counted by a
// wrapper the linker puts in front of every memcpy call of the objects
// linked statically (the stream, the frame, the bench engine and sink):
// the benchmark's passes over the bytes, without asking the code.
//
// Thread safety: counted with a relaxed atomic; read from any thread.
#pragma once

#include <cstdint>

namespace CopyCounter {

uint64_t Bytes();

} // namespace CopyCounter
