/*
 * Checks WAV building and parsing: which files are accepted, what audio they yield and what a
 * warning or refusal says. Smaller files are built in memory, changed at fixed offsets and given
 * to ParseWav; layouts with long tails or several GiB go through CheckLayouts, which runs
 * ParseWavLayout on a SparseSource. A warning arrives through a callback and the parse still
 * succeeds, while a refusal is thrown as EngineError. The offsets in the changes depend on the
 * header BuildWav writes, which is 44 bytes for plain PCM and longer for the extensible form.
 */
#include "refengine/core/wav_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "refengine/core/byte_order.h"
#include "refengine/core/byte_source.h"
#include "refengine/core/engine_error.h"
#include "tools/refengine/core/ramp.h"

using namespace KvRef;

namespace {

// One sample format to build a file in. bits is the size of the container and validBits the part
// of it in use; the two differ only in extensible rows. mask is the channel mask and stays 0 in
// the plain rows.
struct Flavour {
    const char* label;
    uint16_t bits;
    SampleKind kind;
    bool extensible;
    uint16_t channels;
    uint16_t validBits;
    uint32_t mask;
};

// ExtensibleHeaderFaultsAreRefused picks entry 5 by index and needs it to be extensible with
// 16-bit samples, so new rows belong at the end.
const Flavour kFlavours[] = {
    {"u8 mono", 8, SampleKind::Int, false, 1, 8, 0},
    {"s16 stereo", 16, SampleKind::Int, false, 2, 16, 0},
    {"s24 stereo", 24, SampleKind::Int, false, 2, 24, 0},
    {"s32 mono", 32, SampleKind::Int, false, 1, 32, 0},
    {"f32 stereo", 32, SampleKind::Float, false, 2, 32, 0},
    {"ext s16 5.1", 16, SampleKind::Int, true, 6, 16, 0x3F},
    {"ext s24 in 32 quad", 32, SampleKind::Int, true, 4, 24, 0x33},
    {"ext 20 in 24 stereo", 24, SampleKind::Int, true, 2, 20, 0x3},
    {"ext f32 7ch", 32, SampleKind::Float, true, 7, 32, 0},
    {"ext u8 3ch", 8, SampleKind::Int, true, 3, 8, 0x7},
};

PcmFormat Make(const Flavour& fl, uint32_t rate = 22050) {
    PcmFormat f;
    f.samplesPerSec = rate;
    f.channels = fl.channels;
    f.bitsPerSample = fl.bits;
    f.validBitsPerSample = fl.validBits;
    f.kind = fl.kind;
    f.extensible = fl.extensible;
    f.channelMask = fl.mask;
    return f;
}

TEST(WavFile, EveryFlavourRoundTripsBitExactly) {
    for (const Flavour& fl : kFlavours) {
        SCOPED_TRACE(fl.label);
        PcmFormat f = Make(fl);
        // An odd frame count makes the 8-bit mono data chunk odd-sized, so
        // its pad byte is written and skipped.
        std::vector<uint8_t> data = KvRefTest::Ramp(f, 101);
        // The 8-bit three-channel flavour has an odd size as well: 303 bytes.
        std::vector<uint8_t> file = BuildWav(f, data.data(), data.size());
        WavImage image = ParseWav(file.data(), file.size(), "x.wav");
        EXPECT_EQ(image.format.samplesPerSec, f.samplesPerSec);
        EXPECT_EQ(image.format.channels, f.channels);
        EXPECT_EQ(image.format.bitsPerSample, f.bitsPerSample);
        EXPECT_EQ(image.format.validBitsPerSample, f.validBitsPerSample);
        EXPECT_EQ(image.format.kind, f.kind);
        EXPECT_EQ(image.format.extensible, f.extensible);
        EXPECT_EQ(image.format.channelMask, f.channelMask);
        // Equality covers the length too, so a pad byte counted as audio would fail here.
        EXPECT_EQ(image.data, data);
    }
}

TEST(WavFile, SkipsUnknownChunksAndToleratesAWrongRiffSize) {
    PcmFormat f = IntFormat(8000, 16, 1);
    std::vector<uint8_t> data = KvRefTest::Pcm16({1, 2, 3});
    std::vector<uint8_t> file = BuildWav(f, data.data(), data.size());
    // A 3-byte LIST chunk (padded to 4) between fmt and data.
    std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Offset 36 is the end of the 12-byte RIFF header and the 24-byte fmt chunk, where the data
    // chunk begins.
    file.insert(file.begin() + 36, list.begin(), list.end());
    // Claims almost 4 GiB for a file of a few dozen bytes; the audio must still be found through
    // the chunks.
    StoreLe32(file.data() + 4, 0xFFFFFFF0u);
    WavImage image = ParseWav(file.data(), file.size(), "x.wav");
    EXPECT_EQ(image.data, data);
}

// Each bad file is a good 16-bit stereo file with one fault; the message
// names the file first and then the reason.
struct BadCase {
    const char* label;
    // Changes a fresh copy of the good file in place.
    std::function<void(std::vector<uint8_t>&)> spoil;
    // Part of the expected message, not the whole of it.
    const char* reason;
};

TEST(WavFile, EachKindOfBadFileIsRefusedWithItsReason) {
    // Layout of the good file: RIFF 0..11, fmt chunk 12..35 (body 20..35),
    // data chunk header 36..43, data 44..
    const BadCase cases[] = {
        {"not RIFF", [](auto& b) { b[0] = 'X'; }, "not a WAV file"},
        {"too short", [](auto& b) { b.resize(10); }, "not a WAV file"},
        {"no fmt", [](auto& b) { b[12] = 'j'; }, "malformed: no fmt chunk"},
        {"no data",
         [](auto& b) {
             // Renaming alone is not enough. The renamed chunk is also emptied and its size set to
             // 0, so it is a complete unknown chunk; with its old size of 64 and no bytes behind
             // it, it would be a cut-off chunk, which is another fault.
             b[36] = 'j';
             b.resize(44);
             StoreLe32(&b[40], 0);
         },
         "malformed: no data chunk"},
        {"short fmt", [](auto& b) { StoreLe32(&b[16], 12); }, "fewer than 16"},
        {"LIST cut off before the data",
         [](auto& b) {
             // The data chunk becomes a LIST chunk that declares more than the 64 bytes left, so
             // the file ends before a data chunk could come.
             b[36] = 'L', b[37] = 'I', b[38] = 'S', b[39] = 'T';
             StoreLe32(&b[40], 1000);
         },
         "truncated: the 'LIST' chunk declares 1000 bytes, 64 present"},
        {"unprintable id",
         [](auto& b) {
             // In the message, bytes outside printable ASCII appear as \x and two hex digits,
             // while the A stays readable. The backslash is escaped too, so that it cannot be
             // mistaken for the start of an escape.
             b[36] = 0x01, b[37] = 'A', b[38] = '\\', b[39] = 0xFF;
             StoreLe32(&b[40], 0x7FFFFFFF);
         },
         "truncated: the '\\x01A\\x5C\\xFF' chunk declares 2147483647 bytes"},
        {"RF64 without ds64", [](auto& b) { std::memcpy(&b[0], "RF64", 4); },
         "malformed: an RF64 file starts with 'fmt ', not its ds64 chunk"},
        {"mp3 tag", [](auto& b) { b[20] = 0x55; }, "unsupported format: format tag 0x0055"},
        {"12-bit", [](auto& b) { b[34] = 12; }, "unsupported format: 12-bit integer"},
        {"64-bit float",
         [](auto& b) {
             // Format tag 3 is IEEE float. The block align stays at 4, which does not suit 64-bit
             // stereo either, but the message has to name the sample format.
             b[20] = 3;
             b[34] = 64;
         },
         "64-bit float"},
        {"no channels", [](auto& b) { b[22] = 0; }, "malformed: 0 channels"},
        {"rate 0", [](auto& b) { StoreLe32(&b[24], 0); }, "malformed: sample rate 0"},
        {"block align", [](auto& b) { b[32] = 3; }, "malformed: block align 3, expected 4"},
    };
    // 16-bit stereo gives the block align of 4, and 16 frames give the 64 data bytes, that the
    // expected messages quote.
    PcmFormat f = IntFormat(44100, 16, 2);
    std::vector<uint8_t> data = KvRefTest::Ramp(f, 16);
    const std::vector<uint8_t> good = BuildWav(f, data.data(), data.size());
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bad = good;
        c.spoil(bad);
        try {
            ParseWav(bad.data(), bad.size(), "dir/take 3.wav");
            // Records the failure without throwing, so the loop goes on to the remaining cases.
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            std::string m = e.what();
            EXPECT_EQ(m.rfind("dir/take 3.wav: ", 0), 0u) << m;
            EXPECT_NE(m.find(c.reason), std::string::npos) << m;
        }
    }
}

TEST(WavFile, ExtensibleHeaderFaultsAreRefused) {
    // A 16-bit container, so that 17 valid bits are one too many.
    PcmFormat f = Make(kFlavours[5]);
    std::vector<uint8_t> data = KvRefTest::Ramp(f, 4);
    const std::vector<uint8_t> good = BuildWav(f, data.data(), data.size());
    // The extensible fmt body is at 20..59: cbSize 36, valid bits 38,
    // mask 40, subtype 44.
    const BadCase cases[] = {
        {"unknown subtype", [](auto& b) { b[44] = 0x55; }, "extensible subtype 0x0055"},
        {"foreign GUID", [](auto& b) { b[59] ^= 1; }, "subtype is not PCM or float"},
        {"valid bits", [](auto& b) { b[38] = 17; }, "17 valid bits in a 16-bit container"},
        {"cbSize", [](auto& b) { b[36] = 0; }, "needs 40 bytes"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bad = good;
        c.spoil(bad);
        try {
            ParseWav(bad.data(), bad.size(), "ext.wav");
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
}

// Inserts the bytes of a chunk at offset and grows the RIFF size to match.
void InsertChunk(std::vector<uint8_t>& file, size_t offset, const std::vector<uint8_t>& chunk) {
    // The bytes go in as given. An odd-sized chunk gets no pad byte unless the caller supplies
    // one, and the cases about missing pad bytes depend on that.
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(offset), chunk.begin(), chunk.end());
    // The RIFF size leaves out the 8 bytes of the chunk's own id and size field.
    StoreLe32(&file[4], static_cast<uint32_t>(file.size() - 8));
}

// Files the field's tools play: a 0.1 s 16-bit stereo file (4410 frames,
// 17640 data bytes from offset 44) with one change each.
TEST(WavFile, PlaysWhatTheFieldsToolsPlayAndWarnsOfWhatIsMissing) {
    const struct {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> change;
        // Whole frames that still play. Cutting 4410 of the 17640 bytes leaves 13230 = 3307 * 4 +
        // 2, so 3307 frames play and two warnings come: one for the missing bytes, one for the 2
        // left over.
        uint64_t frames;
        // One entry for each expected warning, in order; each is a part of the text. An empty list
        // means the file must parse silently.
        std::vector<const char*> warnings;
    } cases[] = {
        {"streamed sizes 0xFFFFFFFF",
         [](auto& b) {
             // Sizes a writer leaves when it cannot seek back: the data runs to the end of the
             // file, and that is no reason for a warning.
             StoreLe32(&b[4], 0xFFFFFFFFu);
             StoreLe32(&b[40], 0xFFFFFFFFu);
         },
         4410,
         {}},
        {"streamed sizes 0",
         [](auto& b) {
             // Zero in both fields is read the same way. A data size of 0 beside a RIFF size of 36
             // is a different case further down and does warn.
             StoreLe32(&b[4], 0);
             StoreLe32(&b[40], 0);
         },
         4410,
         {}},
        {"cut off in the data",
         [](auto& b) { b.resize(b.size() - 4410); },
         3307,
         {"truncated: the data chunk declares 17640 bytes, the file holds 13230; playing those "
          "(4410 bytes, 0.025 s missing)",
          "the data ends 2 bytes into a frame of 4; the partial frame is dropped"}},
        {"partial frame",
         [](auto& b) { StoreLe32(&b[40], 17638); },
         4409,
         {"the data ends 2 bytes into a frame of 4; the partial frame is dropped"}},
        {"streamed, then a partial frame",
         [](auto& b) {
             // 17639 bytes are 4409 frames and 3 bytes. The size is open, so nothing counts as
             // missing and only the partial frame is reported.
             StoreLe32(&b[40], 0xFFFFFFFFu);
             b.resize(b.size() - 1);
         },
         4409,
         {"the data ends 3 bytes into a frame of 4"}},
        {"a chunk after the audio cut off",
         [](auto& b) {
             // The chunk declares 100 bytes and brings 1. The RIFF size includes the 99 absent
             // ones, as if the file had been whole, and the audio before the chunk is untouched.
             b.insert(b.end(), {'L', 'I', 'S', 'T', 100, 0, 0, 0, 'x'});
             StoreLe32(&b[4], static_cast<uint32_t>(b.size() - 8 + 99));
         },
         4410,
         {"the 'LIST' chunk after the audio is cut off; ignored"}},
        // A writer that never came back to its header: the sizes it wrote
        // first, a RIFF chunk of the headers alone and no audio.
        {"a header never updated",
         [](auto& b) {
             // 36 is 4 bytes for WAVE, 24 for the fmt chunk and 8 for the data chunk's header, so
             // it says there is no audio although 17640 bytes follow.
             StoreLe32(&b[4], 36);
             StoreLe32(&b[40], 0);
         },
         4410,
         {"the header was never updated (data size 0, RIFF size 36, 17640 bytes behind the "
          "data chunk's header); playing them to the end of the file"}},
        // An odd-sized chunk whose writer left out the pad byte: the next
        // chunk starts one byte early.
        {"no pad byte before the fmt chunk",
         [](auto& b) {
             // 8 header bytes and 3 of body. A reader that always skips a pad byte would land on
             // the m of 'fmt ' and lose the chunk. InsertChunk keeps the RIFF size right, so the
             // missing byte is the only fault.
             InsertChunk(b, 12, {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c'});
         },
         4410,
         {"the 'LIST' chunk of 3 bytes has no pad byte; the 'fmt ' chunk follows it at once"}},
        {"no pad byte before the data chunk",
         [](auto& b) {
             InsertChunk(b, 36, {'b', 'e', 'x', 't', 1, 0, 0, 0, 'z'});
         },
         4410,
         {"the 'bext' chunk of 1 byte has no pad byte; the 'data' chunk follows it at once"}},
    };
    PcmFormat f = IntFormat(44100, 16, 2);
    std::vector<uint8_t> data = KvRefTest::Ramp(f, 4410);
    const std::vector<uint8_t> good = BuildWav(f, data.data(), data.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> file = good;
        c.change(file);
        std::vector<std::string> warnings;
        WavImage image = ParseWav(file.data(), file.size(), "rec.wav",
                                  [&](const std::string& w) { warnings.push_back(w); });
        ASSERT_EQ(image.data.size(), c.frames * 4);
        EXPECT_TRUE(std::equal(image.data.begin(), image.data.end(), data.begin()));
        // Has to be an ASSERT: the loop below uses indexes of warnings on c.warnings, which would
        // run past its end if there were too many.
        ASSERT_EQ(warnings.size(), c.warnings.size());
        for (size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i].rfind("rec.wav: ", 0), 0u) << warnings[i];
            EXPECT_NE(warnings[i].find(c.warnings[i]), std::string::npos) << warnings[i];
            // A warning has to stay on one line.
            EXPECT_EQ(warnings[i].find('\n'), std::string::npos);
        }
    }
}

// cb is written as the declared size whatever the length of body, so a chunk can declare
// 0xFFFFFFFF and hold 64 bytes. No pad byte is added, and id must have at least four characters.
std::vector<uint8_t> Chunk(const char* id, uint32_t cb, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> c(id, id + 4);
    AppendLe32(c, cb);
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

// Builds a ds64 chunk with at most one table entry, which gives the 64-bit size of a chunk other
// than data. The body is three 64-bit values and a 32-bit entry count, 28 bytes, or 40 with an
// entry of a 4-byte id and a 64-bit size.
std::vector<uint8_t> Ds64(uint64_t riffSize, uint64_t dataSize, const char* tableId = nullptr,
                          uint64_t tableSize = 0) {
    std::vector<uint8_t> b;
    for (uint64_t v : {riffSize, dataSize, uint64_t{0}}) {
        AppendLe64(b, v);
    }
    AppendLe32(b, tableId != nullptr ? 1 : 0);
    if (tableId != nullptr) {
        b.insert(b.end(), tableId, tableId + 4);
        AppendLe64(b, tableSize);
    }
    return Chunk("ds64", static_cast<uint32_t>(b.size()), b);
}

// RF64 and BW64: sizes too big for 32 bits are 0xFFFFFFFF and stand in the
// ds64 chunk, the first one.
TEST(WavFile, ReadsTheSixtyFourBitSizesOfRf64AndBw64) {
    PcmFormat f = IntFormat(8000, 16, 2);
    std::vector<uint8_t> data = KvRefTest::Ramp(f, 16);
    const std::vector<uint8_t> plain = BuildWav(f, data.data(), data.size());
    // The 24 bytes of the fmt chunk, header included, lifted from a plain file so that the cases
    // can place it after ds64.
    const std::vector<uint8_t> fmt(plain.begin() + 12, plain.begin() + 36);
    // In a 32-bit size field this value sends the reader to the ds64 chunk.
    const uint32_t kBig = 0xFFFFFFFFu;
    // The ds64 size counts only when the 32-bit field is 0xFFFFFFFF: with 999 in ds64 and 32 in
    // the data chunk, 32 bytes or 8 frames play. A ds64 data size of 0 means a streamed file,
    // whose audio runs to the end.
    const struct {
        const char* label;
        const char* magic;
        std::vector<std::vector<uint8_t>> chunks;
        uint64_t frames;
        const char* problem; // the warning or refusal, or null
    } cases[] = {
        {"RF64", "RF64", {Ds64(kBig, 64), fmt, Chunk("data", kBig, data)}, 16, nullptr},
        {"BW64", "BW64", {Ds64(kBig, 64), fmt, Chunk("data", kBig, data)}, 16, nullptr},
        {"a 32-bit size is used as it is",
         "RF64",
         {Ds64(kBig, 999), fmt,
          Chunk("data", 32, std::vector<uint8_t>(data.begin(), data.begin() + 32)),
          Chunk("JUNK", 2, {0, 0})},
         8,
         nullptr},
        {"the table sizes another chunk",
         "RF64",
         {Ds64(kBig, 64, "LIST", 2), fmt, Chunk("LIST", kBig, {1, 2}), Chunk("data", kBig, data)},
         16,
         nullptr},
        {"streamed", "RF64", {Ds64(0, 0), fmt, Chunk("data", kBig, data)}, 16, nullptr},
        {"cut off beyond 4 GiB",
         "RF64",
         {Ds64(kBig, 5000000000), fmt, Chunk("data", kBig, data)},
         16,
         "declares 5000000000 bytes, the file holds 64"},
        {"short ds64",
         "RF64",
         {Chunk("ds64", 20, std::vector<uint8_t>(20)), fmt},
         0,
         "malformed: the ds64 chunk has 20 bytes, fewer than 28"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> file(c.magic, c.magic + 4);
        AppendLe32(file, kBig);
        file.insert(file.end(), {'W', 'A', 'V', 'E'});
        for (const auto& chunk : c.chunks) {
            file.insert(file.end(), chunk.begin(), chunk.end());
        }
        std::vector<std::string> warnings;
        try {
            WavImage image = ParseWav(file.data(), file.size(), "long.wav",
                                      [&](const std::string& w) { warnings.push_back(w); });
            EXPECT_EQ(image.data.size(), c.frames * 4);
            EXPECT_TRUE(std::equal(image.data.begin(), image.data.end(), data.begin()));
            EXPECT_EQ(warnings.size(), c.problem != nullptr ? 1u : 0u);
            // The count above is only an EXPECT, so an empty list can get this far and must not be
            // indexed.
            if (c.problem != nullptr && !warnings.empty()) {
                EXPECT_NE(warnings[0].find(c.problem), std::string::npos) << warnings[0];
            }
        } catch (const EngineError& e) {
            // An exception is right only in a case that names a problem; stopping here also keeps
            // a null pointer out of find.
            ASSERT_NE(c.problem, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
}

// A file of Size() bytes that holds head at its start and tail at its end
// and zeros between: files of many GiB without the disk space. A reader that
// walks such a file a few bytes at a time gives up after kMostReads reads.
class SparseSource final : public ByteSource {
public:
    static constexpr size_t kMostReads = 1000;

    // size is what the source claims to hold. Only head and tail are stored, and they may be far
    // shorter.
    SparseSource(std::vector<uint8_t> head, uint64_t size, std::vector<uint8_t> tail = {})
        : ByteSource("big.wav", size), m_head(std::move(head)), m_tail(std::move(tail)) {}

    void ReadAt(uint64_t offset, size_t cb, uint8_t* pb) const override {
        // Subtracting after the first comparison avoids both a wrapped difference and an overflow
        // of offset + cb.
        if (offset > Size() || cb > Size() - offset) {
            ThrowReadFailure(offset, cb);
        }
        // Makes a slow walk fail instead of merely taking long: CheckLayouts catches this error
        // and reports it for a case that should have played.
        if (++m_reads > kMostReads) {
            throw EngineError("big.wav: read more than 1000 times");
        }
        // tail must not be longer than the file, or this would wrap. Where head and tail overlap,
        // head wins.
        const uint64_t tailStart = Size() - m_tail.size();
        for (size_t i = 0; i < cb; ++i) {
            const uint64_t at = offset + i;
            pb[i] = at < m_head.size() ? m_head[static_cast<size_t>(at)]
                    : at >= tailStart  ? m_tail[static_cast<size_t>(at - tailStart)]
                                       : 0;
        }
    }

private:
    const std::vector<uint8_t> m_head;
    const std::vector<uint8_t> m_tail;
    // Counts over the life of the object, so each case needs a source of its own.
    mutable size_t m_reads = 0;
};

// The 44-byte header of a 44.1 kHz 16-bit stereo file with these 32-bit
// sizes.
std::vector<uint8_t> Header(uint32_t riffSize, uint32_t dataSize) {
    const PcmFormat f = IntFormat(44100, 16, 2);
    // With no data BuildWav returns the headers alone, and the two size fields are then
    // overwritten at their fixed offsets.
    std::vector<uint8_t> h = BuildWav(f, nullptr, 0);
    StoreLe32(&h[4], riffSize);
    StoreLe32(&h[40], dataSize);
    return h;
}

// One sparse file and what its layout must be. size is the full length of the file; whatever head
// and tail do not cover reads as zeros.
struct LayoutCase {
    const char* label;
    std::vector<uint8_t> head;
    uint64_t size;
    std::vector<uint8_t> tail;
    uint64_t dataBytes;  // what plays
    const char* problem; // the one warning, or (dataBytes 0) the refusal; null: neither
};

void CheckLayouts(const std::vector<LayoutCase>& cases) {
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.label);
        SparseSource source(c.head, c.size, c.tail);
        std::vector<std::string> warnings;
        try {
            WavLayout layout =
                ParseWavLayout(source, [&](const std::string& w) { warnings.push_back(w); });
            // Holds in every case because each head starts with the 44 bytes from Header.
            EXPECT_EQ(layout.dataOffset, 44u);
            EXPECT_EQ(layout.dataBytes, c.dataBytes);
            ASSERT_EQ(warnings.size(), c.problem != nullptr ? 1u : 0u)
                << (warnings.empty() ? "" : warnings[0]);
            if (c.problem != nullptr) {
                EXPECT_EQ(warnings[0].rfind("big.wav: ", 0), 0u) << warnings[0];
                EXPECT_NE(warnings[0].find(c.problem), std::string::npos) << warnings[0];
            }
        } catch (const EngineError& e) {
            // dataBytes of 0 is what marks a case as a refusal, so an error in a case that should
            // play fails here with its message.
            ASSERT_EQ(c.dataBytes, 0u) << e.what();
            ASSERT_NE(c.problem, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
}

// What a recorder that preallocated its file leaves after the audio: zeros,
// up to a megabyte here. The walk stops at the RIFF chunk's end, or at the
// first chunk header of zeros, in a few reads.
TEST(WavFile, AZeroFilledTailAfterTheAudioIsSkippedAtOnce) {
    const uint32_t kData = 17640;
    std::vector<uint8_t> good = Header(36 + kData, kData);
    // The audio is filled with a value other than zero, so the zeros begin exactly at offset 44 +
    // 17640 = 17684.
    good.resize(44 + kData, 0x11);
    // Stepping through 1 MiB of zeros by 8-byte chunk headers would take 131072 steps, far beyond
    // SparseSource's limit of 1000 reads.
    const uint64_t kTail = 1 << 20;
    std::vector<uint8_t> whole = good;
    // Extends the RIFF chunk over the zeros, so its end can no longer stop the walk and the first
    // zero header has to.
    StoreLe32(&whole[4], static_cast<uint32_t>(36 + kData + kTail));
    CheckLayouts({
        {"the RIFF size ends before the zeros",
         good,
         good.size() + kTail,
         {},
         kData,
         "the 1048576 bytes after the end of its RIFF chunk (offset 17684) are ignored"},
        {"the RIFF size takes in the zeros",
         whole,
         whole.size() + kTail,
         {},
         kData,
         "the 1048576 bytes after the audio, from offset 17684, begin with zeros where a chunk "
         "would start (space set aside for a recording, never filled); ignored"},
    });
}

// Plain RIFF files of more than 4 GiB of audio, whose writers stored the
// sizes modulo 2^32. Between the stored end of the data and the true one
// lie zeros here: silence where the walk would look for a chunk.
TEST(WavFile, AWrappedDataSizeReadsTheAudioToTheEndOfTheFile) {
    const uint64_t kData = (uint64_t{5} << 30) + 400; // 5 GiB and 100 frames
    // The cast keeps the low 32 bits: 5368709520 - 4294967296 = 1073742224, the size the messages
    // quote.
    const uint32_t kWrapped = static_cast<uint32_t>(kData);
    // The RIFF size wraps in the same way, so it gives no hint of the true length either.
    const uint32_t kRiff = static_cast<uint32_t>(36 + kData);
    const std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    // A file whose data chunk really is short and whose chunks after it
    // reach past 4 GiB: a JUNK chunk of nearly 4 GiB and one of 16 bytes.
    const uint64_t kJunkFile = uint64_t{44 + 1000 + 8 + 24} + 0xFFFFFFF0u;
    // The RIFF size wraps here as well, to 1052, but the data size of 1000 is true. A file longer
    // than 4 GiB is therefore no proof that its data size wrapped.
    std::vector<uint8_t> junkHead = Header(static_cast<uint32_t>(kJunkFile - 8), 1000);
    junkHead.resize(44 + 1000, 0x22);
    // The size bytes are little-endian for 0xFFFFFFF0. The body itself is not stored; the source
    // supplies it as zeros up to the tail.
    junkHead.insert(junkHead.end(), {'J', 'U', 'N', 'K', 0xF0, 0xFF, 0xFF, 0xFF});
    std::vector<uint8_t> junkTail = {'J', 'U', 'N', 'K', 16, 0, 0, 0};
    // 8 header bytes and 16 of body, so the chunk ends exactly at the end of the file.
    junkTail.resize(24, 0x33);
    // Adding 4 GiB to the stored size gives 5368709520. In the first case that ends the file, in
    // the second it leads to a LIST chunk that does. In the last case the file is 1000 bytes
    // shorter, so that end lies outside it and the file is refused. The short data chunk is taken
    // at its word, without a warning, because whole chunks follow it to the end.
    CheckLayouts({
        {"the data chunk is the last",
         Header(kRiff, kWrapped),
         44 + kData,
         {},
         kData,
         "the data chunk's 32-bit size wrapped: it declares 1073742224 bytes, the file holds "
         "5368709520 (30434.861 s) of audio; playing them all"},
        {"a LIST chunk follows the audio", Header(kRiff + 12, kWrapped), 44 + kData + 12, list,
         kData, "the data chunk's 32-bit size wrapped"},
        {"chunks after a short data chunk", junkHead, kJunkFile, junkTail, 1000, nullptr},
        {"cut off: neither size ends the file",
         Header(kRiff, kWrapped),
         44 + kData - 1000,
         {},
         0,
         "ambiguous: the data chunk declares 1073742224 bytes, 5368708520 follow its header, and "
         "no size wrapped past 4 GiB would end the file in whole chunks; where its audio ends "
         "cannot be told"},
    });
}

} // namespace
