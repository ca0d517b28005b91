// Reading and writing RIFF/WAVE (and reading RF64) files: PCM 8, 16, 24 and 32-bit integer and
// 32-bit float, with a plain or a WAVE_FORMAT_EXTENSIBLE header, any channel
// count.
//
// Pure code: no COM, no platform headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "refengine/core/engine_error.h"
#include "refengine/core/pcm_format.h"

namespace KvRef {

class ByteSource;

// Where a WAV file's audio lies: whole frames of format, dataBytes of them
// from dataOffset.
struct WavLayout {
    PcmFormat format;
    uint64_t dataOffset = 0;
    uint64_t dataBytes = 0;
};

// Reads the headers of a RIFF/WAVE file, or of an RF64/BW64 file (the 64-bit
// sizes of its ds64 chunk), from source; the audio itself is not read.
//
// Read as the field's tools read: the RIFF size is not trusted before the
// data chunk; a data size of 0xFFFFFFFF, or 0 in a file whose RIFF size is 0
// or 0xFFFFFFFF too (a writer that streamed and never came back), means "to
// the end of the file"; each of the following plays with a warning to warn:
//  - a data size of 0 with a RIFF size that ends at or before the data (a
//    header never updated): the audio to the end of the file;
//  - a plain RIFF file with more than 4 GiB behind the data header whose
//    32-bit data size wrapped: the one size (declared + k * 2^32) after which
//    the file ends in whole chunks, or refused as ambiguous when none or
//    several do;
//  - a data chunk longer than the file: what is there;
//  - after the audio the chunk walk stops at the end of the RIFF chunk when
//    that says less than the file holds, and at a chunk header of zeros (a
//    preallocated tail), ignoring the rest;
//  - an odd-sized chunk without its pad byte (the padded position holds no
//    chunk, the unpadded one a known chunk id): read on from the unpadded;
//  - a partial frame at the end: dropped.
//
// Refuses, by throwing EngineError "<name>: <reason>", anything it cannot
// play exactly: a file that is not RIFF/WAVE, a missing or short fmt chunk,
// another chunk before the data that runs past the end of the file
// (truncated), inconsistent sizes (malformed), and format tags or sample
// sizes outside the list above (unsupported). Chunk ids in messages are
// printable text (other bytes as \xNN).
WavLayout ParseWavLayout(const ByteSource& source, const WarningSink& warn);

struct WavImage {
    PcmFormat format;
    std::vector<uint8_t> data; // whole frames, as stored in the file
};

// ParseWavLayout on a file image in memory, with its audio copied out.
WavImage ParseWav(const uint8_t* pbFile, size_t cbFile, const std::string& name,
                  const WarningSink& warn = {});

// A WAV file holding data in format. A plain header (16-byte fmt chunk for
// PCM, 18-byte for float) unless format.extensible, which writes the 40-byte
// extensible header with format.channelMask and validBitsPerSample.
std::vector<uint8_t> BuildWav(const PcmFormat& format, const uint8_t* pbData, size_t cbData);

// A WAV file whose fmt chunk is exactly the cbFormat bytes at pbFormat (a
// pin's WAVEFORMATEX block; the caller passes 16 bytes for a plain PCM
// block, the customary fmt chunk of that tag).
std::vector<uint8_t> BuildWavFromFormatBlock(const uint8_t* pbFormat, size_t cbFormat,
                                             const uint8_t* pbData, size_t cbData);

// The whole file; EngineError "<path>: cannot be opened: <the system's
// reason>" or "... read".
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Writes bytes to path, replacing it; EngineError on failure.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

} // namespace KvRef
