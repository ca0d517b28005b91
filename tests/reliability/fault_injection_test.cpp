// Every engine call the filter makes, made to fail once: with an HRESULT,
// with the engine's CKorvException, and with some other exception. The calls
// are not listed by hand: a clean run of each scenario records the engine's
// call log, and each entry of it (the n-th call of its method) becomes one
// injection point, replayed in a fresh filter. Each point must end as its
// rule says: a failing SetTracks or connection, an EC_ERRORABORT with the
// code, or a stream that still completes where the failure is one the
// filter ignores, with nothing left over and never a hang.
#include "platform/com_apartment.h"
#include "support/com_held.h"
#include "reliability/fault_rig.h"

#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

using namespace rig;

constexpr HRESULT kCode = static_cast<HRESULT>(0x80041234);

enum class Phase { SetTracks, Setup, StartOfPlay, Fill };

const char* PhaseName(Phase p) {
    switch (p) {
    case Phase::SetTracks:
        return "SetTracks";
    case Phase::Setup:
        return "setup";
    case Phase::StartOfPlay:
        return "start of play";
    case Phase::Fill:
        return "fill";
    }
    return "?";
}

struct Scenario {
    const char* name;
    std::function<void(TestEngineConfig&)> engine;
    std::function<void(IKvTracksReader*)> configure;
};

const Scenario kScenarios[] = {
    {"pcm", [](TestEngineConfig& c) { c.lengthFrames = 48000 * 3 / 10; }, nullptr},
    // The union of the tracks: selection asked for but empty, strict states.
    {"union",
     [](TestEngineConfig& c) {
         c.lengthFrames = 48000 / 5;
         c.offerSelection = true;
     },
     [](IKvTracksReader* p) {
         p->SetPlayFromPosition(0);
         p->SetPlaySelection(1);
         p->SetStrictTrackState(1);
     }},
    // DSS: three blocks of 10 frames, the stop (the duration, 0.5 s) inside
    // the second, which is trimmed; the third is not asked for.
    {"dss",
     [](TestEngineConfig& c) {
         SetDssSource(c, 4000);
         c.codedChunks = {{DssBlock(10), 5120.0, TRUE},
                          {DssBlock(10), 5120.0, FALSE},
                          {DssBlock(10), 5120.0, TRUE}};
     },
     nullptr},
    {"wma",
     [](TestEngineConfig& c) {
         c.passThrough = TRUE;
         c.extension = "wma";
         c.sampleRate = 44100;
         c.lengthFrames = 44100;
         c.codedSampleSize = 2048;
         c.codedChunks = {{std::vector<BYTE>(2048, 1), 8192.0, TRUE},
                          {std::vector<BYTE>(2048, 2), 8192.0, TRUE}};
     },
     nullptr},
};

struct Point {
    Phase phase;
    std::string method;
    int occurrence; // among the calls of that method
};

// The clean run of a scenario: its injection points, by phase.
std::vector<Point> PointsOf(const Scenario& s, RigOutcome* pClean) {
    TestEngineConfig config;
    s.engine(config);
    CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create(config));
    size_t cAfterSetTracks = 0;
    size_t cAfterConnect = 0;
    RigOptions options;
    options.configure = [&](IKvTracksReader* p) {
        cAfterSetTracks = pEngine->Calls().size();
        if (s.configure) {
            s.configure(p);
        }
    };
    options.beforePlay = [&](CTestSink*, IMediaSeeking*) {
        cAfterConnect = pEngine->Calls().size();
    };
    *pClean = PlayOnce(pEngine, options);
    ExpectNothingLeft(pClean->left);
    const std::vector<std::string> calls = pEngine->Calls();
    pEngine.Reset();

    std::vector<Point> points;
    std::map<std::string, int> seen;
    bool bReading = false;
    for (size_t i = 0; i < calls.size(); ++i) {
        const std::string method = MethodOf(calls[i]);
        const int occurrence = seen[method]++;
        // A reader's destruction is logged, but Release cannot fail.
        if (method == "ReaderDestroyed") {
            continue;
        }
        bReading = bReading || method == "Read";
        const Phase phase = i < cAfterSetTracks ? Phase::SetTracks
                            : i < cAfterConnect ? Phase::Setup
                            : bReading          ? Phase::Fill
                                                : Phase::StartOfPlay;
        points.push_back({phase, method, occurrence});
    }
    return points;
}

// What a failure at a point must lead to.
//
// Setup and the media type query raise every failure they check, and the
// engine's own exceptions from any call; the start of play raises its
// reader calls (CreateReader, SetRange, SetReaderOption, Start) and the
// selection queries; the fill raises Read and an exception from
// IsContinuous. Left alone, by rule: a second read of bits and rate, the
// extension, the coded format, IsPassThroughSource's and IsContinuous'
// HRESULTs, the union's track questions (an HRESULT or the engine's
// exception only leave the track out), SetPlainDownstream, the selection
// itself, and Stop at the end of data.
//
// A start of play that fails, before or after the reader exists, makes the
// first fill report the code: an entry the start did not equip is never
// read.
struct Expectation {
    Ending ending;
    bool bWholeStream; // Completed: every byte of the clean run, once
};

Expectation Expected(const std::string& scenario, const Point& p, FailKind kind) {
    const std::string& m = p.method;
    const bool bThrows = kind != FailKind::Hresult;
    switch (p.phase) {
    case Phase::SetTracks:
        return {Ending::NoSetTracks, false};
    case Phase::Setup: {
        if (bThrows) {
            return {Ending::NoConnection, false};
        }
        if (m == "GetFormat") {
            // The empty type offered in its place is not kept: the next
            // query (the connection's check of that type) asks the reader
            // again and gets the real type, which refuses the empty one.
            return {Ending::NoConnection, false};
        }
        if (m == "IsPassThroughSource" || m == "GetSourceExtension") {
            // Without its extension the pass-through source is of no known
            // kind: it still plays, whole samples, under the empty type.
            return {Ending::Completed, m != "GetSourceExtension"};
        }
        // The format's second reading of the rate is not looked at: a coded
        // source then has no timeline (no duration, no stop bound, every
        // stamp 0) and plays all its data; uncompressed output has no
        // buffer size and offers nothing.
        const bool bCoded = scenario == "dss" || scenario == "wma";
        if (m == "GetSampleRate" && p.occurrence % 2 == 1 && bCoded) {
            return {Ending::Completed, false};
        }
        // Every other failure is raised, or (the second reading of the bits,
        // a track state that leaves the only track out) leaves a format
        // without frames, which offers no media type.
        return {Ending::NoConnection, false};
    }
    case Phase::StartOfPlay: {
        if (m == "GetTrackState" || m == "GetStartPosition" || m == "GetLength") {
            // Left out of the union: the range goes to the end of the data.
            if (kind == FailKind::OtherException) {
                return {Ending::Aborted, false};
            }
            return {Ending::Completed, true};
        }
        if (m == "GetSelection") {
            if (bThrows) {
                return {Ending::Aborted, false};
            }
            return {Ending::Completed, true};
        }
        if (m == "CreateReader" || m == "QueryInterface" || m == "SetRange" ||
            m == "SetReaderOption" || m == "Start") {
            return {Ending::Aborted, false};
        }
        // SetPlainDownstream: its result is not looked at; the reader plays.
        return {Ending::Completed, true};
    }
    case Phase::Fill:
        if (m == "Read") {
            return {Ending::Aborted, false};
        }
        if (m == "IsContinuous") {
            return bThrows ? Expectation{Ending::Aborted, false}
                           : Expectation{Ending::Completed, true};
        }
        // Stop at the end of data: the readers go whatever it says.
        return {Ending::Completed, true};
    }
    return {Ending::NoEnd, false};
}

const char* KindName(FailKind kind) {
    switch (kind) {
    case FailKind::Hresult:
        return "HRESULT";
    case FailKind::KorvException:
        return "CKorvException";
    case FailKind::OtherException:
        return "other exception";
    }
    return "?";
}

struct Param {
    size_t scenario;
    FailKind kind;
};

class FaultInjection : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(m_com.Result())); }

    CComApartmentScope m_com{COINIT_MULTITHREADED}; // first made, last gone
};

TEST_P(FaultInjection, EveryCallFailingOnceEndsAsItsRuleSays) {
    const Scenario& s = kScenarios[GetParam().scenario];
    const FailKind kind = GetParam().kind;
    CWatchdog watchdog("fault injection", 100);

    RigOutcome clean;
    const std::vector<Point> points = PointsOf(s, &clean);
    ASSERT_EQ(EndingOf(clean), Ending::Completed);
    ASSERT_FALSE(clean.bytes.empty());

    const HRESULT expectedCode = kind == FailKind::OtherException ? E_FAIL : kCode;
    for (const Point& p : points) {
        SCOPED_TRACE(std::string(PhaseName(p.phase)) + ": " + p.method + " #" +
                     std::to_string(p.occurrence));
        TestEngineConfig config;
        s.engine(config);
        CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create(config));
        pEngine->FailAt(p.method, p.occurrence, kCode, kind);
        RigOptions options;
        options.configure = s.configure;
        const RigOutcome out = PlayOnce(pEngine, options);
        const Expectation want = Expected(s.name, p, kind);
        const Ending got = EndingOf(out);
        // KV_FAULT_TRACE=1 prints every point and how it ended.
        if (std::getenv("KV_FAULT_TRACE") != nullptr) {
            std::printf("  %-14s %-20s #%d: %-17s (rule: %s) connect %08x aborts %zu\n",
                        PhaseName(p.phase), p.method.c_str(), p.occurrence, EndingName(got),
                        EndingName(want.ending), unsigned(out.hrConnect), out.aborts.size());
        }
        EXPECT_EQ(EndingName(got), std::string(EndingName(want.ending)));
        switch (got) {
        case Ending::NoSetTracks:
            EXPECT_EQ(out.hrSetTracks, expectedCode);
            break;
        case Ending::NoConnection:
            break; // the frame turns the media type's failure into its own
        case Ending::Aborted:
            EXPECT_EQ(out.aborts, std::vector<HRESULT>{expectedCode});
            EXPECT_EQ(out.cEndOfStream, 1u);
            break;
        case Ending::Completed:
            EXPECT_EQ(out.cEndOfStream, 1u);
            if (want.bWholeStream) {
                EXPECT_EQ(out.bytes, clean.bytes) << "lost or duplicated audio";
            }
            break;
        case Ending::NoPause:
        case Ending::NoEnd:
            break;
        }
        ExpectNothingLeft(out.left);
        pEngine.Reset();
    }
    std::printf("[ figures  ] %s, %s: %zu injection points\n", s.name, KindName(kind),
                points.size());
}

std::vector<Param> AllParams() {
    std::vector<Param> params;
    for (size_t i = 0; i < sizeof(kScenarios) / sizeof(kScenarios[0]); ++i) {
        for (FailKind kind :
             {FailKind::Hresult, FailKind::KorvException, FailKind::OtherException}) {
            params.push_back({i, kind});
        }
    }
    return params;
}

std::string NameOf(const Param& p) {
    const char* kinds[] = {"Hresult", "KorvException", "OtherException"};
    return std::string(kScenarios[p.scenario].name) + "_" + kinds[static_cast<int>(p.kind)];
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    return NameOf(info.param);
}

void PrintTo(const Param& p, std::ostream* os) {
    *os << NameOf(p);
}

INSTANTIATE_TEST_SUITE_P(Engine, FaultInjection, ::testing::ValuesIn(AllParams()), ParamName);

} // namespace
