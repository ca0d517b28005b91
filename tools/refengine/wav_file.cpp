/*
 * Turns RIFF, RF64 and BW64 byte streams into a sample format plus the place of their audio,
 * builds RIFF files from raw samples, and moves whole files to and from disk. ParseWavLayout walks
 * the chunks, handing the ds64 body to ParseDs64 and the fmt body to ParseFmt, and ParseWav wraps
 * it for an image in memory. Writing goes from BuildWav, which lays out a fmt block, to
 * BuildWavFromFormatBlock, which frames it. The functions share no state; unusable input ends in a
 * thrown FileError, while tolerated damage is reported through the warning sink.
 */
#include "wav_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

#include "byte_order.h"
#include "byte_source.h"
#include "engine_error.h"

namespace KvRef {
namespace {

constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
// Says only that the real tag sits further on, in the first two bytes of the subtype GUID.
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
        // The backslash is escaped as well, so an escape in the text can't be mistaken for literal
        // characters: the bytes 'a', 0x00, '\', 'b' give a\x00\x5Cb.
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
    // An empty sink is allowed, as in ParseWav's default argument; the warning is then dropped.
    if (warn) {
        warn(name + ": " + what);
    }
}

// frames at rate as "12.345 s".
std::string Seconds(uint64_t frames, uint32_t rate) {
    // The largest 64-bit count at rate 1 takes 20 digits, 3 decimals, the point and " s", 26
    // characters, so 32 bytes suffice. The rate must not be 0, which ParseFmt ensures.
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

    // The first entry with a matching id wins. Without one the 32-bit marker comes back unchanged,
    // so the caller goes on with the size the chunk header itself gave.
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
    // Checked before the table is read, so a false count can't cause a huge allocation or a read
    // beyond the chunk. With cb = 52, (52 - 28) / 12 allows 2 entries and a count of 3 is refused.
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
        // An entry is a 4-byte chunk id followed directly by its 64-bit size.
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
    // cb is the size the chunk declares, while p needs to hold only the first 40 bytes of it.
    // Fields past byte 16 are read only after cb has been checked to cover them.
    if (cb < 16) {
        throw FileError(name, "malformed: the fmt chunk has " + std::to_string(cb) +
                                  " bytes, fewer than 16");
    }
    PcmFormat f;
    uint16_t tag = LoadLe16(p);
    f.channels = LoadLe16(p + 2);
    f.samplesPerSec = LoadLe32(p + 4);
    // The average byte rate at offset 8 is passed over; block align is kept for a consistency
    // check once the format is known.
    uint16_t blockAlign = LoadLe16(p + 12);
    f.bitsPerSample = LoadLe16(p + 14);
    f.validBitsPerSample = f.bitsPerSample;

    if (tag == kTagExtensible) {
        // A chunk of 16 or 17 bytes has no complete cbSize field; taking it as 0 makes the next
        // test refuse it.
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
        // From here tag holds the subtype, so the sample size checks below serve plain and
        // extensible headers alike.
        tag = LoadLe16(guid);
        if (tag != kTagPcm && tag != kTagFloat) {
            throw FileError(name, "unsupported format: extensible subtype " + Hex16(tag));
        }
        // Valid bits may be fewer than the container's: 24 in 32 passes, while 0 or 33 in 32 is
        // refused.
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
    // Frame offsets and lengths are later computed from the format alone, so a header that
    // disagrees about the frame size is refused here.
    if (blockAlign != f.BlockAlignBytes()) {
        throw FileError(name, "malformed: block align " + std::to_string(blockAlign) +
                                  ", expected " + std::to_string(f.BlockAlignBytes()));
    }
    return f;
}

// id must point to at least 4 characters. cb is the body size without any pad byte, which the
// caller appends itself.
void AppendChunkHeader(std::vector<uint8_t>& out, const char* id, uint32_t cb) {
    out.insert(out.end(), id, id + 4);
    AppendLe32(out, cb);
}

} // namespace

WavLayout ParseWavLayout(const ByteSource& source, const WarningSink& warn) {
    const std::string& name = source.Name();
    const uint64_t cbFile = source.Size();
    uint8_t head[12];
    // A shorter file leaves head unset, so the tests below check cbFile before they compare its
    // bytes.
    if (cbFile >= 12) {
        source.ReadAt(0, 12, head);
    }
    const bool rf64 =
        cbFile >= 12 && (std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0);
    if (cbFile < 12 || (!rf64 && std::memcmp(head, "RIFF", 4) != 0) ||
        std::memcmp(head + 8, "WAVE", 4) != 0) {
        throw FileError(name, "not a WAV file (no RIFF/WAVE or RF64/WAVE header)");
    }
    // Used only to recognise a streamed file; the walk is bounded by the real file size.
    const uint32_t riffSize = LoadLe32(head + 4);
    Ds64 ds64;
    bool haveFmt = false;
    bool haveData = false;
    uint64_t declaredData = 0; // what a cut-off data chunk claimed
    WavLayout layout;
    uint64_t pos = 12;
    // Needs a full 8-byte chunk header, so up to 7 stray bytes at the end are ignored. The
    // condition also keeps the subtraction for available from wrapping.
    while (pos + 8 <= cbFile) {
        uint8_t chunk[8];
        source.ReadAt(pos, 8, chunk);
        const uint32_t cb32 = LoadLe32(chunk + 4);
        const uint64_t available = cbFile - pos - 8;
        const bool isData = std::memcmp(chunk, "data", 4) == 0;
        // The ds64 chunk has to come first because the sizes of later chunks may depend on it. Its
        // size is clamped to the bytes present, so ParseDs64 stays inside the file; the chunk then
        // passes through the general checks below like any other.
        if (rf64 && pos == 12) {
            if (std::memcmp(chunk, "ds64", 4) != 0) {
                throw FileError(name, "malformed: an RF64 file starts with '" + PrintableId(chunk) +
                                          "', not its ds64 chunk");
            }
            ds64 = ParseDs64(source, pos + 8, std::min<uint64_t>(cb32, available), name);
        }
        uint64_t cb = cb32;
        // All ones in the 32-bit field means the real size is in ds64: its own field for data, the
        // table for other chunks.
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
            // A size of 0 counts as streamed only if the RIFF size is unset too. With data size 0
            // and RIFF size 36 the chunk is really empty and the walk goes on.
            const bool streamed = cb == unknown || (cb == 0 && (riff == 0 || riff == unknown));
            if (streamed || cb > available) {
                // Zero for a streamed file, which claimed no length, so no truncation is reported
                // after the loop.
                declaredData = streamed ? 0 : cb;
                layout.dataBytes = available;
                // Nothing can follow data that reaches the end, so a fmt chunk must have come
                // before it; otherwise the check after the loop throws.
                break; // the data runs to the end of the file
            }
            layout.dataBytes = cb;
        } else if (cb > available) {
            // With format and audio both found, a damaged trailing chunk costs nothing needed for
            // playing. Before that point it might hide one of them, so it is an error.
            if (haveData && haveFmt) {
                Warn(warn, name,
                     "the '" + PrintableId(chunk) + "' chunk after the audio is cut off; ignored");
                break;
            }
            throw FileError(name, "truncated: the '" + PrintableId(chunk) + "' chunk declares " +
                                      std::to_string(cb) + " bytes, " + std::to_string(available) +
                                      " present");
        } else if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (haveFmt) {
                throw FileError(name, "malformed: two fmt chunks");
            }
            // Only the first 40 bytes are fetched, however long the chunk is, but ParseFmt gets
            // the declared size so that it can refuse short ones.
            uint8_t body[kFmtBytesRead] = {};
            source.ReadAt(pos + 8, static_cast<size_t>(std::min<uint64_t>(cb, kFmtBytesRead)),
                          body);
            layout.format =
                ParseFmt(body, static_cast<uint32_t>(std::min<uint64_t>(cb, UINT32_MAX)), name);
            haveFmt = true;
        }
        // Chunks start at even offsets, so an odd body is followed by a pad byte not counted in
        // its size: 5 bytes advance pos by 8 + 5 + 1 = 14. A missing pad at the end of the file
        // just ends the loop.
        pos += 8 + cb + (cb & 1u);
    }
    if (!haveFmt) {
        throw FileError(name, "malformed: no fmt chunk");
    }
    if (!haveData) {
        throw FileError(name, "malformed: no data chunk");
    }
    const uint32_t frameBytes = layout.format.BlockAlignBytes();
    // Reported after the walk, where the frame size and rate are known to be set. With 1000 bytes
    // declared, 600 present and 4-byte frames, 400 bytes or 100 frames are missing, shown as 0.002
    // s at 44100 Hz.
    if (declaredData > layout.dataBytes) {
        const uint64_t missing = declaredData - layout.dataBytes;
        Warn(warn, name,
             "truncated: the data chunk declares " + std::to_string(declaredData) +
                 " bytes, the file holds " + std::to_string(layout.dataBytes) +
                 "; playing those (" + std::to_string(missing) + " bytes, " +
                 Seconds(missing / frameBytes, layout.format.samplesPerSec) + " missing)");
    }
    // Keeps the promise of whole frames: 603 bytes of 4-byte frames leave 3 over, and dataBytes
    // becomes 600.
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
    // The range lies inside the image because ParseWavLayout limits dataBytes to what the file
    // holds. The copy lets the result outlive pbFile.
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
        // cbSize counts what follows it: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
        // With the 18 bytes up to here that makes 40, the least ParseFmt accepts.
        AppendLe16(fmt, 22);
        AppendLe16(fmt, format.validBitsPerSample);
        AppendLe32(fmt, format.channelMask);
        AppendLe16(fmt, tag);
        fmt.insert(fmt.end(), kSubtypeTail, kSubtypeTail + sizeof(kSubtypeTail));
    } else if (tag == kTagFloat) {
        // An empty extension, which brings the float header to 18 bytes.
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
    // The RIFF size covers all that follows its own field, pad bytes included. A 16-byte fmt block
    // with 5 data bytes gives 4 + 8 + 16 + 0 + 8 + 5 + 1 = 42, in a file of 50 bytes. The field
    // has 32 bits, so the total must stay below 4 GiB.
    AppendLe32(out, static_cast<uint32_t>(4 + 8 + cbFmt + (cbFmt & 1u) + 8 + cbData + pad));
    out.insert(out.end(), {'W', 'A', 'V', 'E'});
    AppendChunkHeader(out, "fmt ", cbFmt);
    out.insert(out.end(), pbFormat, pbFormat + cbFormat);
    if (cbFmt & 1u) {
        out.push_back(0);
    }
    // Declares the size without the pad byte, so a reader doesn't take the padding for audio.
    AppendChunkHeader(out, "data", static_cast<uint32_t>(cbData));
    // With no data pbData isn't touched, so it may be null.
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
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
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
    // Flushing before the test brings out errors on buffered bytes, which the destructor would
    // swallow. A failed write above also shows here, since the stream keeps its error state.
    if (!out.flush()) {
        throw FileError(path, "cannot be written");
    }
}

} // namespace KvRef
