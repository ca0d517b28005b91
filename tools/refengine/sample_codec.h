// One sample of a PcmFormat in and out of the mixer's two working forms:
// integers scaled to 32 bits (a 16-bit sample s is s << 16, an 8-bit sample
// u is (u - 128) << 24) and doubles in [-1, 1) for float work; and the same
// for runs of samples, in loops the compiler can vectorise.
//
// Pure code. Bit-exactness: an integer sample read and written back at the
// same size comes out as it went in; a float sample read as double and
// written as float comes out as it went in (a signalling NaN comes out
// quiet). A run gives, sample by sample, what the one-sample form gives.
#pragma once

#include <cstddef>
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

// Runs. `in` holds samples `inStep` samples apart (1: contiguous, a frame's
// channel count: one channel of interleaved frames); `acc` and `out` are
// `accStep` or 1 apart as named. count samples each.

// acc[k * accStep] += LoadScaled32(in + k * inStep samples) for an integer
// format of `bits`.
void AddScaled32Run(const uint8_t* in, uint16_t bits, size_t inStep, int64_t* acc, size_t accStep,
                    size_t count);

// StoreScaled32 of acc[k] to contiguous samples of `bits` at out.
void StoreScaled32Run(uint8_t* out, uint16_t bits, const int64_t* acc, size_t count);

// out[k] = LoadUnit(in + k * inStep samples).
void LoadUnitRun(const uint8_t* in, const PcmFormat& format, size_t inStep, double* out,
                 size_t count);

// StoreFloat of v[k] to contiguous floats at out.
void StoreFloatRun(uint8_t* out, const double* v, size_t count);

} // namespace KvRef
