// One sample of a PcmFormat in and out of the mixer's two working forms:
// integers scaled to 32 bits (a 16-bit sample s is s << 16, an 8-bit sample
// u is (u - 128) << 24) and doubles in [-1, 1) for float work.
//
// Pure code. Bit-exactness: an integer sample read and written back at the
// same size comes out as it went in; a float sample read as double and
// written as float comes out as it went in.
#pragma once

#include <cstdint>

#include "pcm_format.h"

namespace KvRef {

// p points at one sample of an integer format of the given bits.
int64_t LoadScaled32(const uint8_t* p, uint16_t bits);

// value in 32-bit scale, saturated to the int32 range, stored at bits.
void StoreScaled32(uint8_t* p, uint16_t bits, int64_t value);

// Any sample of format as a double: integers divided by 2^31 (so 1.0 is just
// out of reach), floats as they are.
double LoadUnit(const uint8_t* p, const PcmFormat& format);

void StoreFloat(uint8_t* p, double value);

} // namespace KvRef
