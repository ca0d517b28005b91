// Reading and writing RIFF/WAVE files: PCM 8, 16, 24 and 32-bit integer and
// 32-bit float, with a plain or a WAVE_FORMAT_EXTENSIBLE header, any channel
// count.
//
// Pure code: no COM, no platform headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pcm_format.h"

namespace KvRef {

struct WavImage {
    PcmFormat format;
    std::vector<uint8_t> data; // whole frames, as stored in the file
};

// Parses a WAV file image. Refuses, by throwing EngineError with the message
// "<name>: <reason>", anything it cannot play exactly: a file that is not
// RIFF/WAVE, a missing or short fmt chunk, a chunk that runs past the end of
// the file or data that ends inside a frame (truncated), inconsistent sizes
// (malformed), and format tags or sample sizes outside the list above
// (unsupported).
WavImage ParseWav(const uint8_t* pbFile, size_t cbFile, const std::string& name);

// A WAV file holding data in format. A plain header (16-byte fmt chunk for
// PCM, 18-byte for float) unless format.extensible, which writes the 40-byte
// extensible header with format.channelMask and validBitsPerSample.
std::vector<uint8_t> BuildWav(const PcmFormat& format, const uint8_t* pbData, size_t cbData);

// A WAV file whose fmt chunk is exactly the cbFormat bytes at pbFormat (a
// pin's WAVEFORMATEX block; the caller passes 16 bytes for a plain PCM
// block, the customary fmt chunk of that tag).
std::vector<uint8_t> BuildWavFromFormatBlock(const uint8_t* pbFormat, size_t cbFormat,
                                             const uint8_t* pbData, size_t cbData);

// The whole file; EngineError "<path>: cannot be opened" or "... read".
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Writes bytes to path, replacing it; EngineError on failure.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace KvRef
