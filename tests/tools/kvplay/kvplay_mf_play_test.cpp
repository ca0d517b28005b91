// kvplay --pipeline mf --play: the media session from the media source into
// the audio renderer, here ALSA's null device (the test's environment). What
// the device is given cannot be read back this way, so the run is checked
// for what kvplay reports: the type, the end of the stream reached, and a
// type the renderer cannot take refused in one line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "kvplay_fixture.h"

using namespace KvRef;
using namespace KvPlayTest;

namespace {

TEST(KvplayMfPlay, SessionsPlayToTheirEnd) {
    const std::string mono = Temp("mf-play.wav");
    std::vector<uint8_t> d = Ramp16(16000, 1);
    WriteFileBytes(mono, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
    const struct {
        std::vector<std::string> args;
        const char* type;
    } cases[] = {
        {{}, "IEEE float 32-bit 2 ch 44100 Hz"}, // the demo session
        {{"--start", "1", "--stop", "2.5"}, "IEEE float 32-bit 2 ch 44100 Hz"},
        // 16-bit at 8 kHz: the session puts a converter before the renderer.
        {{mono, "--start", "0.5", "--stop", "1.5"}, "PCM 16-bit 1 ch 8000 Hz"},
        {{mono, "--playback-rate", "2"}, "PCM 16-bit 1 ch 8000 Hz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--pipeline", "mf", "--play"});
        Outcome o = RunKvplay(args);
        ASSERT_EQ(o.exitCode, 0) << o.err;
        EXPECT_NE(o.out.find(std::string("media type:    ") + c.type), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("delivered:     to the audio device"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("end of stream: yes"), std::string::npos) << o.out;
    }
    std::remove(mono.c_str());
}

TEST(KvplayMfPlay, ACodedTypeIsRefusedInOneLine) {
    const std::string dss = Temp("mf-play.dss");
    KvPlay::WriteSyntheticDss(dss);
    Outcome o = RunKvplay({dss, "--pipeline", "mf", "--play"});
    EXPECT_EQ(o.exitCode, 3);
    EXPECT_EQ(o.err.rfind("kvplay: no audio device, or it cannot play this format: ", 0), 0u)
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    std::remove(dss.c_str());
}

} // namespace
