#include "wav_file.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "byte_order.h"
#include "engine_error.h"

namespace KvRef {
namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;

// The 16 bytes of {0000xxxx-0000-0010-8000-00AA00389B71} after its first
// two: the subtype GUIDs of the extensible header are the format tag in this
// frame.
constexpr uint8_t kSubtypeTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

std::string Hex16(uint16_t v) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) {
        s += digits[(v >> shift) & 0xF];
    }
    return s;
}

// Decodes the fmt chunk body; throws for what cannot be played.
PcmFormat ParseFmt(const uint8_t* p, uint32_t cb, const std::string& name) {
    if (cb < 16) {
        throw FileError(name, "malformed: the fmt chunk has " + std::to_string(cb) +
                                  " bytes, fewer than 16");
    }
    PcmFormat f;
    uint16_t tag = LoadLe16(p);
    f.channels = LoadLe16(p + 2);
    f.samplesPerSec = LoadLe32(p + 4);
    uint16_t blockAlign = LoadLe16(p + 12);
    f.bitsPerSample = LoadLe16(p + 14);
    f.validBitsPerSample = f.bitsPerSample;

    if (tag == kTagExtensible) {
        uint16_t cbSize = cb >= 18 ? LoadLe16(p + 16) : 0;
        if (cb < 40 || cbSize < 22) {
            throw FileError(name, "malformed: an extensible fmt chunk needs 40 bytes (cbSize 22)");
        }
        f.extensible = true;
        f.validBitsPerSample = LoadLe16(p + 18);
        f.channelMask = LoadLe32(p + 20);
        const uint8_t* guid = p + 24;
        if (std::memcmp(guid + 2, kSubtypeTail, sizeof(kSubtypeTail)) != 0) {
            throw FileError(name, "unsupported format: extensible subtype is not PCM or float");
        }
        tag = LoadLe16(guid);
        if (tag != kTagPcm && tag != kTagFloat) {
            throw FileError(name, "unsupported format: extensible subtype " + Hex16(tag));
        }
        if (f.validBitsPerSample == 0 || f.validBitsPerSample > f.bitsPerSample) {
            throw FileError(name, "malformed: " + std::to_string(f.validBitsPerSample) +
                                      " valid bits in a " + std::to_string(f.bitsPerSample) +
                                      "-bit container");
        }
    }

    if (tag == kTagPcm) {
        f.kind = SampleKind::Int;
        if (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 24 &&
            f.bitsPerSample != 32) {
            throw FileError(name, "unsupported format: " + std::to_string(f.bitsPerSample) +
                                      "-bit integer samples");
        }
    } else if (tag == kTagFloat) {
        f.kind = SampleKind::Float;
        if (f.bitsPerSample != 32) {
            throw FileError(name, "unsupported format: " + std::to_string(f.bitsPerSample) +
                                      "-bit float samples");
        }
    } else {
        throw FileError(name, "unsupported format: format tag " + Hex16(tag));
    }
    if (f.channels == 0) {
        throw FileError(name, "malformed: 0 channels");
    }
    if (f.samplesPerSec == 0) {
        throw FileError(name, "malformed: sample rate 0");
    }
    if (blockAlign != f.BlockAlignBytes()) {
        throw FileError(name, "malformed: block align " + std::to_string(blockAlign) +
                                  ", expected " + std::to_string(f.BlockAlignBytes()));
    }
    return f;
}

void AppendChunkHeader(std::vector<uint8_t>& out, const char* id, uint32_t cb) {
    out.insert(out.end(), id, id + 4);
    AppendLe32(out, cb);
}

} // namespace

WavImage ParseWav(const uint8_t* pbFile, size_t cbFile, const std::string& name) {
    if (cbFile < 12 || std::memcmp(pbFile, "RIFF", 4) != 0 ||
        std::memcmp(pbFile + 8, "WAVE", 4) != 0) {
        throw FileError(name, "not a WAV file (no RIFF/WAVE header)");
    }
    // The RIFF size is not trusted: writers that stream often leave it
    // wrong. The chunks themselves must fit in the file.
    bool haveFmt = false;
    const uint8_t* pData = nullptr;
    uint32_t cbData = 0;
    WavImage image;
    size_t pos = 12;
    while (pos + 8 <= cbFile) {
        const uint8_t* chunk = pbFile + pos;
        uint32_t cb = LoadLe32(chunk + 4);
        size_t available = cbFile - pos - 8;
        bool isData = std::memcmp(chunk, "data", 4) == 0;
        if (cb > available) {
            throw FileError(name, "truncated: the '" + std::string(chunk, chunk + 4) +
                                      "' chunk declares " + std::to_string(cb) + " bytes, " +
                                      std::to_string(available) + " present");
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (haveFmt) {
                throw FileError(name, "malformed: two fmt chunks");
            }
            image.format = ParseFmt(chunk + 8, cb, name);
            haveFmt = true;
        } else if (isData) {
            if (pData != nullptr) {
                throw FileError(name, "malformed: two data chunks");
            }
            pData = chunk + 8;
            cbData = cb;
        }
        pos += 8 + static_cast<size_t>(cb) + (cb & 1u);
    }
    if (!haveFmt) {
        throw FileError(name, "malformed: no fmt chunk");
    }
    if (pData == nullptr) {
        throw FileError(name, "malformed: no data chunk");
    }
    uint32_t frameBytes = image.format.BlockAlignBytes();
    if (cbData % frameBytes != 0) {
        throw FileError(name, "truncated: the data ends " + std::to_string(cbData % frameBytes) +
                                  " bytes into a frame of " + std::to_string(frameBytes));
    }
    image.data.assign(pData, pData + cbData);
    return image;
}

std::vector<uint8_t> BuildWav(const PcmFormat& format, const uint8_t* pbData, size_t cbData) {
    std::vector<uint8_t> fmt;
    uint16_t tag = format.kind == SampleKind::Float ? kTagFloat : kTagPcm;
    AppendLe16(fmt, format.extensible ? kTagExtensible : tag);
    AppendLe16(fmt, format.channels);
    AppendLe32(fmt, format.samplesPerSec);
    AppendLe32(fmt, format.BytesPerSec());
    AppendLe16(fmt, format.BlockAlignBytes());
    AppendLe16(fmt, format.bitsPerSample);
    if (format.extensible) {
        AppendLe16(fmt, 22);
        AppendLe16(fmt, format.validBitsPerSample);
        AppendLe32(fmt, format.channelMask);
        AppendLe16(fmt, tag);
        fmt.insert(fmt.end(), kSubtypeTail, kSubtypeTail + sizeof(kSubtypeTail));
    } else if (tag == kTagFloat) {
        AppendLe16(fmt, 0);
    }
    return BuildWavFromFormatBlock(fmt.data(), fmt.size(), pbData, cbData);
}

std::vector<uint8_t> BuildWavFromFormatBlock(const uint8_t* pbFormat, size_t cbFormat,
                                             const uint8_t* pbData, size_t cbData) {
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    uint32_t cbFmt = static_cast<uint32_t>(cbFormat);
    uint32_t pad = static_cast<uint32_t>(cbData & 1u);
    out.reserve(44 + cbFormat + cbData + pad);
    AppendLe32(out, static_cast<uint32_t>(4 + 8 + cbFmt + (cbFmt & 1u) + 8 + cbData + pad));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    AppendChunkHeader(out, "fmt ", cbFmt);
    out.insert(out.end(), pbFormat, pbFormat + cbFormat);
    if (cbFmt & 1u) {
        out.push_back(0);
    }
    AppendChunkHeader(out, "data", static_cast<uint32_t>(cbData));
    if (cbData != 0) {
        out.insert(out.end(), pbData, pbData + cbData);
    }
    if (pad != 0) {
        out.push_back(0);
    }
    return out;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw FileError(path, "cannot be opened");
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) {
        throw FileError(path, "cannot be read");
    }
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw FileError(path, "cannot be created");
    }
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        throw FileError(path, "cannot be written");
    }
}

} // namespace KvRef
