// Exceptions raised by an engine in the host's own module, as a host meets
// them: the test engine lives in this executable, the filter in the real
// KvTrksRd.dll with its own C++ runtime. A structured exception of another
// runtime (RaiseException, the code an MSVC throw raises) must become E_FAIL
// at the engine call on both architectures: a failed connection, or an
// EC_ERRORABORT with E_FAIL, with every reference given back. On x64 a C++
// exception of this module's GCC runtime reaches the filter too (one
// table-based unwinder for every module): CKorvException keeps its code,
// anything else is E_FAIL. On x86 each module's DWARF unwinder sees only its
// own frames, so such a throw ends the process in the engine's runtime:
// those cases are x64 only.
#include "support/test_engine.h"
#include "wine/support/wine_graph.h"

#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// The code an MSVC C++ throw raises ("msc" with the customer bit), and one
// an engine might raise itself.
const DWORD kMsvcThrow = 0xE06D7363;
const DWORD kRaised = 0xE0000001;
const HRESULT kCode = static_cast<HRESULT>(0x80041234);

struct Outcome {
    HRESULT hrConnect = E_FAIL;
    bool bAborted = false;
    HRESULT hrAbort = S_OK;
};

// Connects and plays the graph to its completion, stops it, then drains the
// event queue for EC_ERRORABORT (which follows the end of stream).
Outcome Play(CTestEngine* pEngine) {
    Outcome out;
    CWineGraph g;
    if (FAILED(g.Create(pEngine->Unknown()))) {
        return out;
    }
    out.hrConnect = g.ConnectDirect();
    if (FAILED(out.hrConnect)) {
        return out;
    }
    g.RemoveClock();
    if (FAILED(g.Control()->Run())) {
        return out;
    }
    long code = 0;
    g.Events()->WaitForCompletion(10000, &code);
    g.Control()->Stop();
    long ev = 0;
    LONG_PTR p1 = 0, p2 = 0;
    while (g.Events()->GetEvent(&ev, &p1, &p2, 0) == S_OK) {
        if (ev == EC_ERRORABORT) {
            out.bAborted = true;
            out.hrAbort = static_cast<HRESULT>(p1);
        }
        g.Events()->FreeEventParams(ev, p1, p2);
    }
    return out;
}

// Raises dwCode inside the engine at the occurrence-th call (0-based) of
// `method`.
void RaiseAt(CTestEngine* pEngine, const std::string& method, int occurrence, DWORD dwCode) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    pEngine->Configure([=](TestEngineConfig& c) {
        c.callHook = [=](size_t index) {
            const std::vector<std::string> calls = pEngine->Calls();
            if (index < calls.size() &&
                calls[index].compare(0, method.size() + 1, method + "(") == 0 &&
                seen->fetch_add(1) == occurrence) {
                RaiseException(dwCode, 0, 0, nullptr);
            }
        };
    });
}

void ExpectEverythingBack(CTestEngine* pEngine) {
    EXPECT_EQ(pEngine->LiveReaders(), 0);
    EXPECT_EQ(pEngine->RefCount(), 1) << "only the test's own reference";
}

TEST(EngineExceptions, StructuredExceptionsOfOtherRuntimesBecomeEFail) {
    CWatchdog watchdog(60);
    struct Case {
        const char* what;
        const char* method;
        int occurrence;
        DWORD dwCode;
        bool bConnects;
    } cases[] = {
        {"RaiseException in the second Read", "Read", 1, kRaised, true},
        {"an MSVC throw in the first Read", "Read", 0, kMsvcThrow, true},
        {"RaiseException in GetBitsPerSample", "GetBitsPerSample", 0, kRaised, false},
        {"an MSVC throw in GetLength", "GetLength", 0, kMsvcThrow, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestEngine* pEngine = CTestEngine::Create();
        RaiseAt(pEngine, c.method, c.occurrence, c.dwCode);
        const Outcome out = Play(pEngine);
        if (c.bConnects) {
            EXPECT_EQ(out.hrConnect, S_OK);
            EXPECT_TRUE(out.bAborted);
            EXPECT_EQ(out.hrAbort, E_FAIL);
        } else {
            EXPECT_TRUE(FAILED(out.hrConnect));
        }
        pEngine->Configure([](TestEngineConfig& cfg) { cfg.callHook = nullptr; });
        ExpectEverythingBack(pEngine);
        pEngine->Release();
    }
}

TEST(EngineExceptions, OnX64CppExceptionsOfThisModuleReachTheFilter) {
    if (sizeof(void*) == 4) {
        GTEST_SKIP() << "x86: a C++ exception cannot leave its own module's frames";
    }
    CWatchdog watchdog(60);
    struct Case {
        const char* what;
        FailKind kind;
        HRESULT hrExpected;
    } cases[] = {
        {"CKorvException keeps its code", FailKind::KorvException, kCode},
        {"another C++ exception is E_FAIL", FailKind::OtherException, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTestEngine* pEngine = CTestEngine::Create();
        pEngine->FailAt("Read", 1, kCode, c.kind);
        const Outcome out = Play(pEngine);
        EXPECT_EQ(out.hrConnect, S_OK);
        EXPECT_TRUE(out.bAborted);
        EXPECT_EQ(out.hrAbort, c.hrExpected);
        ExpectEverythingBack(pEngine);
        pEngine->Release();
    }
}

} // namespace
