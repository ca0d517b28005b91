// What the kvplay end-to-end tests share: kvplay run in-process (its exit
// code and both streams, or its RunResult from inside), under a watchdog so
// that a hung graph fails the test instead of stalling it, and small files.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "refengine/core/byte_order.h"
#include "graph_run.h"
#include "kvplay.h"
#include "output_file.h"
#include "read_back.h"
#include "session.h"
#include "refengine/core/wav_file.h"

namespace KvPlayTest {

using namespace KvRef;

struct Outcome {
    int exitCode = -1;
    std::string out, err;
};

// Runs body on its own thread under a watchdog: a hung graph fails the test
// instead of stalling it.
template <class F> auto WithWatchdog(F body) {
    auto f = std::async(std::launch::async, body);
    if (f.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "kvplay did not finish";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return f.get();
}

inline Outcome RunKvplay(std::vector<std::string> args) {
    args.push_back("--quiet");
    return WithWatchdog([args] {
        std::ostringstream out, err;
        Outcome o;
        o.exitCode = KvPlay::KvPlayMain(args, out, err, false);
        o.out = out.str();
        o.err = err.str();
        return o;
    });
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

inline InsideRun RunInside(const std::vector<std::string>& args) {
    return WithWatchdog([args] {
        KvPlay::Options o = KvPlay::ParseOptions(args);
        if (o.sink == KvPlay::SinkKind::File) {
            o.outPath = Temp("inside.wav");
        }
        CKvRefEngine* e = KvPlay::BuildSession(o);
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        std::ostringstream progress;
        InsideRun r;
        {
            std::unique_ptr<KvPlay::COutputFile> out;
            if (o.sink == KvPlay::SinkKind::File) {
                out = std::make_unique<KvPlay::COutputFile>(o.outPath);
            }
            static_cast<KvPlay::RunResult&>(r) = KvPlay::RunGraph(o, e, out.get(), progress, false);
            if (out) {
                out->Finish();
                r.data = ReadWav(o.outPath).data;
                std::remove(o.outPath.c_str());
            }
        }
        CoUninitialize();
        e->Release();
        return r;
    });
}

inline std::vector<uint8_t> Ramp16(uint32_t frames, uint16_t channels) {
    std::vector<uint8_t> d;
    for (uint32_t i = 0; i < frames * channels; ++i) {
        AppendLe16(d, (i * 37u) & 0xFFFF);
    }
    return d;
}

} // namespace KvPlayTest
