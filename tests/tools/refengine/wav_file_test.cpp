/*
 * Checks the WAV writer and parser against each other, then the parser alone on damaged input.
 * Good files come from BuildWav and are parsed back for an exact match of format and data. The
 * fault tests copy one good file per case, patch bytes at fixed offsets and expect an EngineError
 * with a given reason. Those offsets rely on the header layout BuildWav produces, so a change
 * there means revising the patches.
 */
#include "wav_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "byte_order.h"
#include "engine_error.h"
#include "ramp.h"

using namespace KvRef;

namespace {

// One sample format to round-trip. Rows with a plain header keep validBits equal to bits and mask
// at 0, because only the extensible header has room for those two values.
struct Flavour {
    const char* label;
    uint16_t bits;
    SampleKind kind;
    bool extensible;
    uint16_t channels;
    // Bits in use within the container, for example 20 valid bits stored in 24.
    uint16_t validBits;
    // Speaker mask with one bit per channel: 0x33 has four bits set for the quad row. The
    // 7-channel row uses 0, which assigns no speakers.
    uint32_t mask;
};

// The extensible fault test picks its row by index 5, so new rows belong at the end.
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
        std::vector<uint8_t> file = BuildWav(f, data.data(), data.size());
        WavImage image = ParseWav(file.data(), file.size(), "x.wav");
        EXPECT_EQ(image.format.samplesPerSec, f.samplesPerSec);
        EXPECT_EQ(image.format.channels, f.channels);
        EXPECT_EQ(image.format.bitsPerSample, f.bitsPerSample);
        EXPECT_EQ(image.format.validBitsPerSample, f.validBitsPerSample);
        EXPECT_EQ(image.format.kind, f.kind);
        EXPECT_EQ(image.format.extensible, f.extensible);
        EXPECT_EQ(image.format.channelMask, f.channelMask);
        // Comparing whole vectors also checks the size: a pad byte taken for data would give 102
        // bytes instead of 101 in the 8-bit mono row.
        EXPECT_EQ(image.data, data);
    }
}

TEST(WavFile, SkipsUnknownChunksAndToleratesAWrongRiffSize) {
    PcmFormat f = IntFormat(8000, 16, 1);
    std::vector<uint8_t> data = KvRefTest::Pcm16({1, 2, 3});
    std::vector<uint8_t> file = BuildWav(f, data.data(), data.size());
    // A 3-byte LIST chunk (padded to 4) between fmt and data.
    std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    // Offset 36 is where the 16-byte fmt body ends. The chunk declares 3 bytes but occupies 4, so
    // a parser that ignored the padding would read the data header one byte early.
    file.insert(file.begin() + 36, list.begin(), list.end());
    StoreLe32(file.data() + 4, 0xFFFFFFF0u);
    WavImage image = ParseWav(file.data(), file.size(), "x.wav");
    EXPECT_EQ(image.data, data);
}

// Each bad file is a good 16-bit stereo file with one fault; the message
// names the file first and then the reason.
struct BadCase {
    const char* label;
    // Edits a private copy of the good file in place, and may shorten it.
    std::function<void(std::vector<uint8_t>&)> spoil;
    // Text looked for anywhere in the message, so a distinctive fragment is enough.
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
             // Renaming the data chunk, cutting off its body and zeroing its size leaves a
             // well-formed, empty unknown chunk, so the missing data chunk is the only thing to
             // report.
             b[36] = 'j';
             b.resize(44);
             StoreLe32(&b[40], 0);
         },
         "malformed: no data chunk"},
        {"short fmt", [](auto& b) { StoreLe32(&b[16], 12); }, "fewer than 16"},
        {"data cut off", [](auto& b) { b.resize(b.size() - 6); }, "truncated: the 'data' chunk"},
        {"half frame", [](auto& b) { StoreLe32(&b[40], LoadLe32(&b[40]) - 2); },
         "truncated: the data ends 2 bytes into a frame"},
        {"mp3 tag", [](auto& b) { b[20] = 0x55; }, "unsupported format: format tag 0x0055"},
        {"12-bit", [](auto& b) { b[34] = 12; }, "unsupported format: 12-bit integer"},
        {"64-bit float",
         [](auto& b) {
             // Tag 3 is IEEE float. The block align stays at 4 although 64-bit stereo would need
             // 16, so the sample size has to be judged before the block align for this reason to
             // appear.
             b[20] = 3;
             b[34] = 64;
         },
         "64-bit float"},
        {"no channels", [](auto& b) { b[22] = 0; }, "malformed: 0 channels"},
        {"rate 0", [](auto& b) { StoreLe32(&b[24], 0); }, "malformed: sample rate 0"},
        {"block align", [](auto& b) { b[32] = 3; }, "malformed: block align 3, expected 4"},
    };
    PcmFormat f = IntFormat(44100, 16, 2);
    // 16 frames of 4 bytes give 64 data bytes. The half-frame case declares 62, which leaves 2
    // bytes after the 15th frame.
    std::vector<uint8_t> data = KvRefTest::Ramp(f, 16);
    const std::vector<uint8_t> good = BuildWav(f, data.data(), data.size());
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<uint8_t> bad = good;
        c.spoil(bad);
        try {
            ParseWav(bad.data(), bad.size(), "dir/take 3.wav");
            // This failure does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            std::string m = e.what();
            EXPECT_EQ(m.rfind("dir/take 3.wav: ", 0), 0u) << m;
            EXPECT_NE(m.find(c.reason), std::string::npos) << m;
        }
    }
}

TEST(WavFile, ExtensibleHeaderFaultsAreRefused) {
    // Row 5 is 16-bit with six channels. The valid-bits case depends on that container size, since
    // 17 is just one too many.
    PcmFormat f = Make(kFlavours[5]);
    std::vector<uint8_t> data = KvRefTest::Ramp(f, 4);
    // The subtype's 16 bytes fill 44..59. Changing byte 44 alters the format tag, while flipping a
    // bit in byte 59 keeps the tag and spoils only the fixed tail.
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

} // namespace
