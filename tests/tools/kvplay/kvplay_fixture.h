// What the kvplay end-to-end tests share: kvplay run in-process (its exit
// code and both streams, or its RunResult from inside), under a watchdog so
// that a hung graph fails the test instead of stalling it, and small files.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "refengine/core/byte_order.h"
#include "kvplay/graph_run.h"
#include "kvplay/kvplay.h"
#include "kvplay/output_file.h"
#include "read_back.h"
#include "kvplay/session.h"
#include "support/watchdog.h"
#include "refengine/core/wav_file.h"

namespace KvPlayTest {

using namespace KvRef;

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

// The watchdog's name for a run: its arguments.
inline std::string Describe(const std::vector<std::string>& args) {
    std::string what = "kvplay";
    for (const std::string& a : args) {
        what += " " + a;
    }
    return what;
}

inline Outcome RunKvplay(std::vector<std::string> args) {
    args.push_back("--quiet");
    CWatchdog watchdog(Describe(args), 60);
    std::ostringstream out, err;
    Outcome o;
    o.exitCode = KvPlay::KvPlayMain(args, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
}

inline std::string Temp(const std::string& name) {
    return testing::TempDir() + "kvplay_" + name;
}

inline WavImage ReadWav(const std::string& path) {
    std::vector<uint8_t> bytes = ReadBack(path);
    return ParseWav(bytes.data(), bytes.size(), path);
}

// The same run, looked at from inside: every piece with its time stamps,
// and the data of the output file when the sink is a file.
struct InsideRun : KvPlay::RunResult {
    std::vector<uint8_t> data;
};

// args parsed as kvplay parses them, then run as kvplay runs them
// (RunSession), with the output file in the test's folder.
inline InsideRun RunInside(const std::vector<std::string>& args) {
    CWatchdog watchdog(Describe(args), 60);
    KvPlay::Options o = KvPlay::ParseOptions(args);
    if (o.sink == KvPlay::SinkKind::File) {
        o.outPath = Temp("inside.wav");
    }
    std::ostringstream out, err;
    InsideRun r;
    r.exitCode = KvPlay::RunSession(o, out, err, KvPlay::Console(), &r);
    if (r.exitCode != KvPlay::kExitOk && r.error.empty()) {
        r.error = err.str();
    }
    if (o.sink == KvPlay::SinkKind::File && r.exitCode == KvPlay::kExitOk) {
        r.data = ReadWav(o.outPath).data;
        std::remove(o.outPath.c_str());
    }
    return r;
}

inline std::vector<uint8_t> Ramp16(uint32_t frames, uint16_t channels) {
    std::vector<uint8_t> d;
    for (uint32_t i = 0; i < frames * channels; ++i) {
        AppendLe16(d, (i * 37u) & 0xFFFF);
    }
    return d;
}

} // namespace KvPlayTest
