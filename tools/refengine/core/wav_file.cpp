#include "refengine/core/wav_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "refengine/core/byte_order.h"
#include "refengine/core/byte_source.h"
#include "refengine/core/engine_error.h"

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

// The fmt chunk bytes ParseFmt looks at (the extensible header's 40).
constexpr size_t kFmtBytesRead = 40;

// A chunk id as text: printable ASCII as it is, other bytes as \xNN.
std::string PrintableId(const uint8_t* id) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (int i = 0; i < 4; ++i) {
        if (id[i] >= 0x20 && id[i] < 0x7F && id[i] != '\\') {
            s += static_cast<char>(id[i]);
        } else {
            s += "\\x";
            s += digits[id[i] >> 4];
            s += digits[id[i] & 0xF];
        }
    }
    return s;
}

void Warn(const WarningSink& warn, const std::string& name, const std::string& what) {
    if (warn) {
        warn(name + ": " + what);
    }
}

// frames at rate as "12.345 s".
std::string Seconds(uint64_t frames, uint32_t rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(frames) / rate);
    return text;
}

// The ds64 chunk of an RF64 file: the 64-bit RIFF and data sizes, and those
// of any other chunk too big for its 32-bit field.
struct Ds64 {
    uint64_t riffSize = 0;
    uint64_t dataSize = 0;
    std::vector<std::pair<std::array<uint8_t, 4>, uint64_t>> table;

    uint64_t SizeOf(const uint8_t* id) const {
        for (const auto& [tableId, size] : table) {
            if (std::memcmp(tableId.data(), id, 4) == 0) {
                return size;
            }
        }
        return 0xFFFFFFFFu;
    }
};

// cb: the bytes of the chunk's body present in the file.
Ds64 ParseDs64(const ByteSource& source, uint64_t offset, uint64_t cb, const std::string& name) {
    constexpr uint64_t kFixedBytes = 28; // RIFF size, data size, sample count, table length
    constexpr uint64_t kEntryBytes = 12;
    if (cb < kFixedBytes) {
        throw FileError(name, "malformed: the ds64 chunk has " + std::to_string(cb) +
                                  " bytes, fewer than 28");
    }
    uint8_t fixed[kFixedBytes];
    source.ReadAt(offset, sizeof fixed, fixed);
    Ds64 d;
    d.riffSize = LoadLe64(fixed);
    d.dataSize = LoadLe64(fixed + 8);
    const uint32_t entries = LoadLe32(fixed + 24);
    if (entries > (cb - kFixedBytes) / kEntryBytes) {
        throw FileError(name, "malformed: the ds64 table of " + std::to_string(entries) +
                                  " entries does not fit its chunk");
    }
    std::vector<uint8_t> table =
        source.Read(offset + kFixedBytes, static_cast<size_t>(entries * kEntryBytes));
    for (uint32_t i = 0; i < entries; ++i) {
        const uint8_t* e = table.data() + i * kEntryBytes;
        std::array<uint8_t, 4> id;
        std::memcpy(id.data(), e, 4);
        d.table.emplace_back(id, LoadLe64(e + 4));
    }
    return d;
}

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

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

// The most chunks looked at when judging what follows a data chunk.
constexpr int kMostTrailingChunks = 64;

bool IsPrintableId(const uint8_t* id) {
    return std::all_of(id, id + 4, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// Chunk ids the field's writers put into WAV files, for telling a chunk
// that starts a byte early (a missing pad byte) from the audio or text a
// padded position lands in.
bool IsKnownId(const uint8_t* id) {
    static const char* const kIds[] = {
        "fmt ", "data", "LIST", "JUNK", "junk", "fact", "bext", "cue ", "PAD ", "pad ",
        "smpl", "inst", "iXML", "id3 ", "ID3 ", "acid", "plst", "cart", "levl", "umid",
        "axml", "FLLR", "PEAK", "minf", "elm1", "regn", "ovwf", "DISP", "_PMX", "chna",
        "dbmd", "bxml", "afsp", "link", "labl", "note", "ltxt", "wavl", "slnt", "r64m"};
    return std::any_of(std::begin(kIds), std::end(kIds),
                       [&](const char* known) { return std::memcmp(id, known, 4) == 0; });
}

bool IsZeroHeader(const uint8_t* chunk) {
    return std::all_of(chunk, chunk + 8, [](uint8_t c) { return c == 0; });
}

// Where the chunk after the one at pos (id, cb body bytes) starts: after its
// pad byte when cb is odd. A writer that leaves the pad byte out puts the
// next chunk one byte early; when the padded position holds no chunk that
// fits the file and the unpadded one a known chunk id, that is taken, with a
// warning.
uint64_t NextChunk(const ByteSource& source, uint64_t pos, const uint8_t* id, uint64_t cb,
                   const WarningSink& warn) {
    const uint64_t cbFile = source.Size();
    const uint64_t unpadded = pos + 8 + cb;
    if ((cb & 1u) == 0 || unpadded > cbFile || cbFile - unpadded < 8) {
        return unpadded + (cb & 1u);
    }
    uint8_t next[8];
    source.ReadAt(unpadded, 8, next);
    if (!IsKnownId(next)) {
        return unpadded + 1;
    }
    if (cbFile - unpadded >= 9) {
        uint8_t padded[8];
        source.ReadAt(unpadded + 1, 8, padded);
        if (IsPrintableId(padded) && LoadLe32(padded + 4) <= cbFile - unpadded - 9) {
            return unpadded + 1;
        }
    }
    Warn(warn, source.Name(),
         "the '" + PrintableId(id) + "' chunk of " + std::to_string(cb) +
             (cb == 1 ? " byte" : " bytes") + " has no pad byte; the '" + PrintableId(next) +
             "' chunk follows it at once");
    return unpadded;
}

// Whether the bytes from pos to the end of the file are whole chunks:
// printable ids, each chunk within the file (the last one's pad byte may be
// missing), at most kMostTrailingChunks of them.
bool ChunksToTheEnd(const ByteSource& source, uint64_t pos) {
    const uint64_t cbFile = source.Size();
    for (int i = 0; i <= kMostTrailingChunks; ++i) {
        if (pos == cbFile) {
            return true;
        }
        if (pos > cbFile || cbFile - pos < 8 || i == kMostTrailingChunks) {
            return false;
        }
        uint8_t chunk[8];
        source.ReadAt(pos, 8, chunk);
        const uint64_t cb = LoadLe32(chunk + 4);
        if (!IsPrintableId(chunk) || cb > cbFile - pos - 8) {
            return false;
        }
        pos += 8 + cb;
        if (pos == cbFile) {
            return true; // its pad byte missing, or none needed
        }
        pos += cb & 1u;
    }
    return false;
}

// The data chunk of a plain RIFF file with more bytes behind its header
// than a 32-bit size can say: its size may have wrapped past 4 GiB, as many
// writers leave it. Returns the data's bytes: the declared cb32 when the
// chunks after those end the file; else the one size cb32 + k * 2^32 after
// which the file ends in chunks (or at once). Refuses a file where neither
// holds, or more than one such size does.
uint64_t ResolveWrappedData(const ByteSource& source, uint64_t dataOffset, uint32_t cb32) {
    const uint64_t cbFile = source.Size();
    const std::string& name = source.Name();
    if (ChunksToTheEnd(source, dataOffset + cb32 + (cb32 & 1u))) {
        return cb32;
    }
    uint64_t found = 0;
    int matches = 0;
    for (uint64_t size = uint64_t{cb32} + kFourGiB; size <= cbFile - dataOffset; size += kFourGiB) {
        const uint64_t end = dataOffset + size;
        if (ChunksToTheEnd(source, end + (size & 1u)) || end == cbFile) {
            found = size;
            ++matches;
        }
    }
    if (matches != 1) {
        throw FileError(
            name, "ambiguous: the data chunk declares " + std::to_string(cb32) + " bytes, " +
                      std::to_string(cbFile - dataOffset) + " follow its header, and " +
                      (matches == 0 ? std::string("no size") : std::to_string(matches) + " sizes") +
                      " wrapped past 4 GiB would end the file in whole chunks; "
                      "where its audio ends cannot be told");
    }
    return found;
}

} // namespace

WavLayout ParseWavLayout(const ByteSource& source, const WarningSink& warn) {
    const std::string& name = source.Name();
    const uint64_t cbFile = source.Size();
    uint8_t head[12];
    if (cbFile >= 12) {
        source.ReadAt(0, 12, head);
    }
    const bool rf64 =
        cbFile >= 12 && (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0);
    if (cbFile < 12 || (!rf64 && std::memcmp(head, "RIFF", 4) != 0) ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        throw FileError(name, "not a WAV file (no RIFF/WAVE or RF64/WAVE header)");
    }
    const uint32_t riffSize = LoadLe32(head + 4);
    Ds64 ds64;
    bool haveFmt = false;
    bool haveData = false;
    uint64_t declaredData = 0; // what a cut-off data chunk claimed
    bool wrapped = false;      // the data chunk's size wrapped past 4 GiB
    bool stopped = false;      // the walk stopped before walkEnd
    WavLayout layout;
    // The walk reads the whole file up to the data chunk (the RIFF size is
    // not trusted there); after the audio, only as far as the RIFF chunk
    // says it reaches, when that says less than the file holds.
    uint64_t walkEnd = cbFile;
    uint64_t pos = 12;
    while (pos + 8 <= walkEnd) {
        uint8_t chunk[8];
        source.ReadAt(pos, 8, chunk);
        const uint32_t cb32 = LoadLe32(chunk + 4);
        const uint64_t available = cbFile - pos - 8;
        const bool isData = std::memcmp(chunk, "data", 4) == 0;
        if (haveData && IsZeroHeader(chunk)) {
            Warn(warn, name,
                 "the " + std::to_string(walkEnd - pos) + " bytes after the audio, from offset " +
                     std::to_string(pos) +
                     ", begin with zeros where a chunk would start (space set aside for a "
                     "recording, never filled); ignored");
            stopped = true;
            break;
        }
        if (rf64 && pos == 12) {
            if (std::memcmp(chunk, "ds64", 4) != 0) {
                throw FileError(name, "malformed: an RF64 file starts with '" + PrintableId(chunk) +
                                          "', not its ds64 chunk");
            }
            ds64 = ParseDs64(source, pos + 8, std::min<uint64_t>(cb32, available), name);
        }
        uint64_t cb = cb32;
        if (rf64 && cb32 == 0xFFFFFFFFu) {
            cb = isData ? ds64.dataSize : ds64.SizeOf(chunk);
        }
        if (isData) {
            if (haveData) {
                throw FileError(name, "malformed: two data chunks");
            }
            haveData = true;
            layout.dataOffset = pos + 8;
            const uint64_t riff = rf64 ? ds64.riffSize : riffSize;
            const uint64_t unknown = rf64 ? UINT64_MAX : 0xFFFFFFFFu;
            const bool streamed = cb == unknown || (cb == 0 && (riff == 0 || riff == unknown));
            if (streamed || cb > available) {
                declaredData = streamed ? 0 : cb;
                layout.dataBytes = available;
                break; // the data runs to the end of the file
            }
            const uint64_t riffEnd = riff > UINT64_MAX - 8 ? UINT64_MAX : riff + 8;
            if (cb == 0 && available != 0 && riffEnd <= layout.dataOffset) {
                // The sizes a writer puts down before the audio, never
                // brought up to date: what follows is the recording.
                Warn(warn, name,
                     "the header was never updated (data size 0, RIFF size " +
                         std::to_string(riff) + ", " + std::to_string(available) +
                         " bytes behind the data chunk's header); playing them to the end of "
                         "the file");
                layout.dataBytes = available;
                break;
            }
            if (!rf64 && available > 0xFFFFFFFFu) {
                cb = ResolveWrappedData(source, layout.dataOffset, cb32);
                wrapped = cb != cb32;
            } else if (riffEnd < cbFile && riffEnd >= layout.dataOffset + cb &&
                       (rf64 || cbFile - 8 <= 0xFFFFFFFFu)) {
                walkEnd = riffEnd; // a 32-bit RIFF size can tell the whole file
            }
            layout.dataBytes = cb;
        } else if (cb > available) {
            if (haveData && haveFmt) {
                Warn(warn, name,
                     "the '" + PrintableId(chunk) + "' chunk after the audio is cut off; ignored");
                stopped = true;
                break;
            }
            throw FileError(name, "truncated: the '" + PrintableId(chunk) + "' chunk declares " +
                                      std::to_string(cb) + " bytes, " + std::to_string(available) +
                                      " present");
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (haveFmt) {
                throw FileError(name, "malformed: two fmt chunks");
            }
            uint8_t body[kFmtBytesRead] = {};
            source.ReadAt(pos + 8, static_cast<size_t>(std::min<uint64_t>(cb, kFmtBytesRead)),
                          body);
            layout.format =
                ParseFmt(body, static_cast<uint32_t>(std::min<uint64_t>(cb, UINT32_MAX)), name);
            haveFmt = true;
        }
        pos = NextChunk(source, pos, chunk, cb, warn);
    }
    if (walkEnd < cbFile && cbFile - walkEnd > 1 && !stopped) {
        Warn(warn, name,
             "the " + std::to_string(cbFile - walkEnd) + " bytes after the end of its RIFF chunk " +
                 "(offset " + std::to_string(walkEnd) + ") are ignored");
    }
    if (!haveFmt) {
        throw FileError(name, "malformed: no fmt chunk");
    }
    if (!haveData) {
        throw FileError(name, "malformed: no data chunk");
    }
    const uint32_t frameBytes = layout.format.BlockAlignBytes();
    if (wrapped) {
        Warn(warn, name,
             "the data chunk's 32-bit size wrapped: it declares " +
                 std::to_string(layout.dataBytes & 0xFFFFFFFFu) + " bytes, the file holds " +
                 std::to_string(layout.dataBytes) + " (" +
                 Seconds(layout.dataBytes / frameBytes, layout.format.samplesPerSec) +
                 ") of audio; playing them all");
    }
    if (declaredData > layout.dataBytes) {
        const uint64_t missing = declaredData - layout.dataBytes;
        Warn(warn, name,
             "truncated: the data chunk declares " + std::to_string(declaredData) +
                 " bytes, the file holds " + std::to_string(layout.dataBytes) +
                 "; playing those (" + std::to_string(missing) + " bytes, " +
                 Seconds(missing / frameBytes, layout.format.samplesPerSec) + " missing)");
    }
    if (uint64_t partial = layout.dataBytes % frameBytes) {
        Warn(warn, name,
             "the data ends " + std::to_string(partial) + " bytes into a frame of " +
                 std::to_string(frameBytes) + "; the partial frame is dropped");
        layout.dataBytes -= partial;
    }
    return layout;
}

WavImage ParseWav(const uint8_t* pbFile, size_t cbFile, const std::string& name,
                  const WarningSink& warn) {
    MemorySource source(name, pbFile, cbFile);
    WavLayout layout = ParseWavLayout(source, warn);
    WavImage image;
    image.format = layout.format;
    const uint8_t* p = pbFile + layout.dataOffset;
    image.data.assign(p, p + layout.dataBytes);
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
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        throw FileError(path, error != 0 ? "cannot be opened: " + std::string(std::strerror(error))
                                         : std::string("cannot be opened"));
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
