// Connecting the real filter to Wine's Sample Grabber and Null Renderer: the
// media type the graph gets and the buffers the allocator holds.
#include "support/com_held.h"
#include "support/param_name.h"
#include "support/test_engine.h"
#include "wine/support/wine_graph.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// An audio subtype GUID is the wave format tag in the first field followed by a fixed tail, so
// this and the float one below differ only in 1 and 3.
const GUID kSubtypePcm = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
const GUID kSubtypeFloat = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

struct ConnectCase {
    const char* what;
    int bits;
    int channels;
    const GUID* subtype;
    WORD tag;
    // Size of the format block: 18 for a plain WAVEFORMATEX, 40 for the extensible form with its
    // 22 extra bytes.
    ULONG formatBytes;
    DWORD mask; // extensible only
};

// gtest finds this by argument lookup and prints the label in place of the raw bytes of the
// struct.
void PrintTo(const ConnectCase& c, std::ostream* os) {
    *os << c.what;
}

// The extensible form is expected for 24-bit samples and for more than two channels, each shown by
// one case; 32-bit float mono stays with the plain form.
const ConnectCase kCases[] = {
    {"PCM 16-bit stereo", 16, 2, &kSubtypePcm, WAVE_FORMAT_PCM, 18, 0},
    {"float mono", 32, 1, &kSubtypeFloat, WAVE_FORMAT_IEEE_FLOAT, 18, 0},
    {"24-bit stereo extensible", 24, 2, &kSubtypePcm, WAVE_FORMAT_EXTENSIBLE, 40, 0x3},
    {"5.1 16-bit extensible", 16, 6, &kSubtypePcm, WAVE_FORMAT_EXTENSIBLE, 40, 0x3F},
};

// The properties of the allocator the connection agreed on; all 0 without
// one.
ALLOCATOR_PROPERTIES AllocatorOf(const CWineGraph& g) {
    ALLOCATOR_PROPERTIES props{};
    if (CComRef<IMemAllocator> pAllocator = g.GrabberAllocator()) {
        pAllocator->GetProperties(&props);
    }
    return props;
}

class WineConnect : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(WineConnect, MediaTypeAndBuffers) {
    const ConnectCase& c = GetParam();
    const DWORD R = 48000;
    CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create());
    pEngine->Configure([&](TestEngineConfig& cfg) {
        cfg.bitsPerSample = c.bits;
        cfg.channels = c.channels;
        cfg.sampleRate = int(R);
    });
    {
        CWineGraph g;
        ASSERT_EQ(g.Create(pEngine->Unknown()), S_OK);
        ASSERT_EQ(g.ConnectDirect(), S_OK);

        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(g.OutputPin()->ConnectionMediaType(&mt), S_OK);
        EXPECT_TRUE(IsEqualGUID(mt.majortype, MEDIATYPE_Audio));
        EXPECT_TRUE(IsEqualGUID(mt.subtype, *c.subtype));
        EXPECT_TRUE(IsEqualGUID(mt.formattype, FORMAT_WaveFormatEx));
        ASSERT_EQ(mt.cbFormat, c.formatBytes);
        const WAVEFORMATEX* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        const WORD bytes = WORD((c.bits + 7) / 8);
        EXPECT_EQ(+wfx->wFormatTag, c.tag);
        EXPECT_EQ(+wfx->nChannels, c.channels);
        EXPECT_EQ(+wfx->nSamplesPerSec, R);
        EXPECT_EQ(+wfx->nBlockAlign, c.channels * bytes);
        EXPECT_EQ(+wfx->nAvgBytesPerSec, R * c.channels * bytes);
        EXPECT_EQ(+wfx->wBitsPerSample, c.bits);
        if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
            const WAVEFORMATEXTENSIBLE* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx);
            EXPECT_EQ(+wfx->cbSize, 22);
            EXPECT_EQ(+ext->Samples.wValidBitsPerSample, c.bits);
            EXPECT_EQ(+ext->dwChannelMask, c.mask);
            EXPECT_TRUE(IsEqualGUID(ext->SubFormat, *c.subtype));
        } else {
            EXPECT_EQ(+wfx->cbSize, 0);
        }
        CoTaskMemFree(mt.pbFormat);

        ALLOCATOR_PROPERTIES props = AllocatorOf(g);
        EXPECT_EQ(props.cBuffers, 3);
        EXPECT_EQ(props.cbBuffer, LONG(R * c.channels * bytes / 8)) << "an eighth of a second";

        // And it plays: Wine's allocator takes the alignment the pin asks for
        // (frames of 6 or 12 bytes included), and every byte arrives.
        ASSERT_EQ(g.RemoveClock(), S_OK);
        EXPECT_EQ(g.RunToCompletion(20000), EC_COMPLETE);
        std::vector<BYTE> received = g.Bytes();
        const size_t expected = size_t(pEngine->Config().lengthFrames) * c.channels * bytes;
        EXPECT_EQ(received.size(), expected);
        EXPECT_EQ(FirstPatternMismatch(received.data(), received.size(), 0), received.size());
    }
    EXPECT_EQ(ReleaseHeld(pEngine), 0u);
}

// gtest allows only letters, digits and underscores in these names, and the labels have spaces,
// dots and hyphens.
INSTANTIATE_TEST_SUITE_P(Formats, WineConnect, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ConnectCase>& info) {
                             return TestNameOf(info.param.what);
                         });

TEST(WineConnectBuffers, HostBufferDurationSizesTheBuffers) {
    CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create());
    {
        CWineGraph g;
        ASSERT_EQ(g.Create(pEngine->Unknown()), S_OK);
        ASSERT_EQ(g.Reader()->SetBufferDuration(250), S_OK);
        ASSERT_EQ(g.Connect(), S_OK);
        ALLOCATOR_PROPERTIES props = AllocatorOf(g);
        EXPECT_EQ(props.cBuffers, 3);
        EXPECT_EQ(props.cbBuffer, LONG(48000 * 4 / 4)) << "a quarter second of 16-bit stereo";
    }
    EXPECT_EQ(ReleaseHeld(pEngine), 0u);
}

// Creating the graph without a tracks object succeeds; the lack of a source shows only when the
// pin is connected.
TEST(WineConnectBuffers, NoTracksObjectNoConnection) {
    CWineGraph g;
    ASSERT_EQ(g.Create(nullptr), S_OK);
    EXPECT_TRUE(FAILED(g.ConnectDirect()));
}

} // namespace

namespace {

// A failing engine call during the graph's connection: the connection fails
// with the engine's code, and nothing is left connected or leaked. (The
// engine here is in the test executable and the filter in the DLL, each with
// its own copy of the compiler runtime, so a C++ exception could not cross
// between them: engines report failures as HRESULTs.)
TEST(WineConnectEngineErrors, FailingEngineCallFailsTheConnection) {
    for (const char* method : {"GetBitsPerSample", "GetTrackId", "GetLength"}) {
        SCOPED_TRACE(method);
        CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create());
        pEngine->FailOn(method, E_ACCESSDENIED, -1);
        {
            CWineGraph g;
            ASSERT_EQ(g.Create(pEngine->Unknown()), S_OK);
            EXPECT_TRUE(FAILED(g.ConnectDirect()));
            CComRef<IPin> pPeer;
            EXPECT_EQ(g.OutputPin()->ConnectedTo(&pPeer), VFW_E_NOT_CONNECTED);
        }
        EXPECT_EQ(ReleaseHeld(pEngine), 0u);
    }
}

} // namespace
