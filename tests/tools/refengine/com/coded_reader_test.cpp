#include <gtest/gtest.h>

#include "refengine/core/byte_order.h"
#include "refengine/core/dss_file.h"
#include "tools/refengine/com/engine_fixture.h"
#include "refengine/core/wma_file.h"

using namespace KvRef;
using KvRefTest::Owned;

namespace {

// Mode 2 (240 samples a frame): blocks of 4, 4, 2 and 4 frames, that is
// 960, 960, 480 and 960 samples from frames 0, 960, 1920 and 2400.
IKvAudioReader* DssReader(Owned<CKvRefEngine>& e) {
    e->AddTrackImage("memo.dss", MakeDssFile(2, {4, 4, 2, 4}), 0);
    IKvAudioReader* r = nullptr;
    EXPECT_EQ(e->CreateReader(&r, KV_READER_MODE_PCM), S_OK);
    return r;
}

std::vector<uint32_t> BlockIndices(const std::vector<uint8_t>& bytes) {
    std::vector<uint32_t> out;
    for (size_t off = 0; off + kDssBlockBytes <= bytes.size(); off += kDssBlockBytes) {
        out.push_back(LoadLe32(bytes.data() + off + 6));
    }
    return out;
}

TEST(CodedReader, DssRangesStartAtTheBlockHoldingTheStart) {
    const struct {
        LONGLONG start, end;
        std::vector<uint32_t> blocks;
        double amount; // decoded bytes, 2 a sample
    } cases[] = {
        {0, -1, {0, 1, 2, 3}, 2 * 3360.0}, {959, -1, {0, 1, 2, 3}, 2 * 3360.0},
        {960, -1, {1, 2, 3}, 2 * 2400.0},  {2000, 2401, {2, 3}, 2 * 1440.0},
        {2000, 2400, {2}, 2 * 480.0},      {5000, -1, {}, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        Owned<CKvRefEngine> e(CKvRefEngine::Create());
        Owned<IKvAudioReader> r(DssReader(e));
        LONGLONG s = c.start, end = c.end;
        ASSERT_EQ(r->SetRange(&s, &end), S_OK);
        ASSERT_EQ(r->Start(), S_OK);
        double amount = 0;
        // The filter's request for 8 kHz 16-bit mono: an eighth of a second.
        std::vector<uint8_t> got = KvRefTest::ReadAll(r.get(), 2000, &amount);
        EXPECT_EQ(BlockIndices(got), c.blocks);
        EXPECT_EQ(got.size(), c.blocks.size() * kDssBlockBytes);
        EXPECT_EQ(amount, c.amount);
    }
}

TEST(CodedReader, BlocksOfNoFramesAreHandedOutWhereTheyStand) {
    // Blocks of 0, 4, 0 and 4 frames: 0 at frame 0, 1 over 0..959, 2 at
    // 960, 3 over 960..1919.
    const struct {
        LONGLONG start;
        std::vector<uint32_t> blocks;
    } cases[] = {{0, {0, 1, 2, 3}}, {-3, {0, 1, 2, 3}}, {1, {1, 2, 3}}, {960, {2, 3}}, {961, {3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        Owned<CKvRefEngine> e(CKvRefEngine::Create());
        e->AddTrackImage("memo.dss", MakeDssFile(2, {0, 4, 0, 4}), 0);
        Owned<IKvAudioReader> r;
        ASSERT_EQ(e->CreateReader(r.out(), KV_READER_MODE_PCM), S_OK);
        LONGLONG s = c.start, end = -1;
        ASSERT_EQ(r->SetRange(&s, &end), S_OK);
        ASSERT_EQ(r->Start(), S_OK);
        EXPECT_EQ(BlockIndices(KvRefTest::ReadAll(r.get(), 2000)), c.blocks);
    }
}

TEST(CodedReader, EachReadHandsOutWholeBlocksWithinTheRequest) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    Owned<IKvAudioReader> r(DssReader(e));
    ASSERT_EQ(r->Start(), S_OK);
    std::vector<uint8_t> buf(4096);
    DWORD got = 0;
    double amount = 0;
    EXPECT_EQ(r->Read(buf.data(), 511, &got, &amount), S_OK); // not one block's bytes
    EXPECT_EQ(got, 0u);
    // 1920 decoded bytes fit one block of 960 samples and not a second one.
    EXPECT_EQ(r->Read(buf.data(), 3839, &got, &amount), S_OK);
    EXPECT_EQ(got, kDssBlockBytes);
    EXPECT_EQ(amount, 1920.0);
    // 2880 decoded bytes fit blocks 1 and 2 (960 + 480 samples).
    EXPECT_EQ(r->Read(buf.data(), 2880, &got, &amount), S_OK);
    EXPECT_EQ(got, 2 * kDssBlockBytes);
    EXPECT_EQ(amount, 2880.0);
    // A request smaller than the block's decoded size still gets the block:
    // the filter's last read before its stop position.
    EXPECT_EQ(r->Read(buf.data(), 600, &got, &amount), S_OK);
    EXPECT_EQ(got, kDssBlockBytes);
    EXPECT_EQ(amount, 1920.0);
    EXPECT_EQ(r->Read(buf.data(), 4096, &got, &amount), S_OK);
    EXPECT_EQ(got, 0u);
}

TEST(CodedReader, AStartPastTheFirstBlockIsADiscontinuity) {
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    Owned<IKvAudioReader> r(DssReader(e));
    std::vector<uint8_t> buf(512);
    DWORD got = 0;
    double amount = 0;
    const struct {
        LONGLONG start;
        BOOL first;
    } cases[] = {{0, TRUE}, {100, TRUE}, {1000, FALSE}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        LONGLONG s = c.start, end = -1;
        ASSERT_EQ(r->SetRange(&s, &end), S_OK);
        ASSERT_EQ(r->Start(), S_OK);
        ASSERT_EQ(r->Read(buf.data(), 512, &got, &amount), S_OK);
        EXPECT_EQ(r->IsContinuous(), c.first);
        ASSERT_EQ(r->Read(buf.data(), 512, &got, &amount), S_OK);
        EXPECT_EQ(r->IsContinuous(), TRUE);
    }
}

TEST(CodedReader, DescribesItsCodedMediaType) {
    WmaStreamSpec layout;
    layout.channels = 2;
    layout.samplesPerSec = 44100;
    layout.packetBytes = 2048;
    layout.framesPerPacket = 4410;
    layout.packetCount = 10;
    layout.lastPacketFrames = 4410;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int mode;
        uint16_t channels;
        uint32_t rate;
        LONG sampleSize;
        uint32_t avgBytes;
    } cases[] = {
        {"memo.dss", MakeDssFile(2, {4, 4}), KV_READER_MODE_PCM, 1, 8000, 512,
         (1024 + 1024) * 8000 / 1920},
        {"song.wma", MakeWmaFile(layout), KV_READER_MODE_WMA, 2, 44100, 2048, 32 + 20480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Owned<CKvRefEngine> e(CKvRefEngine::Create());
        e->AddTrackImage(c.name, c.bytes, 0);
        IKvAudioReader* raw = nullptr;
        ASSERT_EQ(e->CreateReader(&raw, c.mode), S_OK);
        Owned<IKvAudioReader> r(raw);
        AM_MEDIA_TYPE mt;
        std::memset(&mt, 0xCD, sizeof mt);
        ASSERT_EQ(r->GetFormat(&mt, nullptr), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
        EXPECT_FALSE(IsEqualGUID(mt.subtype, GUID_NULL));
        EXPECT_TRUE(mt.bFixedSizeSamples);
        EXPECT_FALSE(mt.bTemporalCompression);
        EXPECT_EQ(mt.lSampleSize, c.sampleSize);
        EXPECT_EQ(mt.pUnk, nullptr);
        ASSERT_EQ(mt.cbFormat, 18u);
        ASSERT_NE(mt.pbFormat, nullptr);
        const uint8_t* w = mt.pbFormat;
        EXPECT_EQ(LoadLe16(w), 0xFFFF);
        EXPECT_EQ(LoadLe16(w + 2), c.channels);
        EXPECT_EQ(LoadLe32(w + 4), c.rate);
        EXPECT_EQ(LoadLe32(w + 8), c.avgBytes);
        EXPECT_EQ(LoadLe16(w + 12), static_cast<uint16_t>(c.sampleSize));
        EXPECT_EQ(LoadLe16(w + 16), 0u);
        CoTaskMemFree(mt.pbFormat);
    }
}

TEST(CodedReader, OnlyWmaTakesAndGivesBackAProfile) {
    WmaStreamSpec layout;
    layout.packetCount = 1;
    Owned<CKvRefEngine> wma(CKvRefEngine::Create());
    wma->AddTrackImage("song.wma", MakeWmaFile(layout), 0);
    IKvAudioReader* raw = nullptr;
    ASSERT_EQ(wma->CreateReader(&raw, KV_READER_MODE_WMA), S_OK);
    Owned<IKvAudioReader> r(raw);
    void* out = &raw;
    EXPECT_EQ(r->GetProfile(&out, nullptr), S_FALSE);
    EXPECT_EQ(out, nullptr);
    int profile = 0;
    EXPECT_EQ(r->GetFormat(nullptr, &profile), S_OK);
    EXPECT_EQ(r->GetProfile(&out, nullptr), S_OK);
    EXPECT_EQ(out, &profile);
    EXPECT_EQ(r->GetProfile(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(r->SetPlainDownstream(FALSE), S_OK);

    Owned<CKvRefEngine> dss(CKvRefEngine::Create());
    Owned<IKvAudioReader> d(DssReader(dss));
    EXPECT_EQ(d->GetFormat(nullptr, &profile), E_NOTIMPL);
    EXPECT_EQ(d->GetProfile(&out, nullptr), E_NOTIMPL);
}

TEST(CodedReader, WmaPacketsComeWholeWithTheirDecodedAmount) {
    WmaStreamSpec layout;
    layout.channels = 2;
    layout.samplesPerSec = 16000;
    layout.packetBytes = 300;
    layout.framesPerPacket = 1000;
    layout.packetCount = 5;
    layout.lastPacketFrames = 250;
    Owned<CKvRefEngine> e(CKvRefEngine::Create());
    e->AddTrackImage("s.wma", MakeWmaFile(layout), 0);
    IKvAudioReader* raw = nullptr;
    ASSERT_EQ(e->CreateReader(&raw, KV_READER_MODE_WMA), S_OK);
    Owned<IKvAudioReader> r(raw);
    LONGLONG s = 1500, end = -1;
    ASSERT_EQ(r->SetRange(&s, &end), S_OK);
    ASSERT_EQ(r->Start(), S_OK);
    double amount = 0;
    std::vector<uint8_t> got = KvRefTest::ReadAll(r.get(), 8000, &amount);
    ASSERT_EQ(got.size(), 4u * 300);
    EXPECT_EQ(LoadLe32(got.data()), 1u);
    EXPECT_EQ(LoadLe32(got.data() + 900), 4u);
    EXPECT_EQ(amount, (3 * 1000 + 250) * 4.0);
    EXPECT_EQ(r->Stop(), S_OK);
    EXPECT_EQ(r.release()->Release(), 0u);
}

} // namespace
