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

#include "refengine/core/pcm_format.h"

namespace KvRef {

// p points at one sample of an integer format of the given bits.
int64_t LoadScaled32(const uint8_t* p, uint16_t bits);

// value in 32-bit scale, saturated to the int32 range, stored at bits.
void StoreScaled32(uint8_t* p, uint16_t bits, int64_t value);

// Any sample of format as a double: integers divided by 2^31 (so 1.0 is just
// out of reach), floats as they are.
double LoadUnit(const uint8_t* p, const PcmFormat& format);

void StoreFloat(uint8_t* p, double value);

// Frames of interleaved samples. `in` holds frames of inStep samples, of
// which the first `channels` are taken (or, spread, its first sample is
// taken for every one of `channels`); `acc` and `out` hold frames of
// accStep values, of which the first `channels` are written. Where both
// steps are `channels` the loops run over one contiguous block, which the
// compiler vectorises for 8-, 16- and 32-bit samples.

// acc[f * accStep + c] += LoadScaled32 of sample c (spread: 0) of frame f
// of an integer format of `bits`.
void AddScaled32Frames(const uint8_t* in, uint16_t bits, size_t inStep, bool spread, int64_t* acc,
                       size_t accStep, size_t channels, size_t frames);

// StoreScaled32 of acc[k] to contiguous samples of `bits` at out.
void StoreScaled32Run(uint8_t* out, uint16_t bits, const int64_t* acc, size_t count);

// out[f * channels + c] = LoadUnit of sample c (spread: 0) of frame f.
void LoadUnitFrames(const uint8_t* in, const PcmFormat& format, size_t inStep, bool spread,
                    double* out, size_t channels, size_t frames);

// StoreFloat of v[k] to contiguous floats at out.
void StoreFloatRun(uint8_t* out, const double* v, size_t count);

} // namespace KvRef
