// The opt-in trace of the real KvTrksRdReg.dll (the registering module, the
// developer's), switched as a host developer switches it: by the environment
// variable or the registry value, read when the filter is created. The
// filter module KvTrksRd.dll reads neither and stays silent. What reaches the file and the debugger
// channel (OutputDebugString, received here through the system's debug-output buffer, as DebugView
// does) is checked after a run whose engine fails a Read; with the trace off, neither gets a line.
//
// The phases share one process on purpose: the registry value is read by
// every filter of every process in the prefix, so it is set only for the
// moment one filter is created, and the phases must not run side by side.
#include "support/module_loader.h"
#include "support/com_held.h"
#include "support/test_engine.h"
#include "wine/support/wine_graph.h"

#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char kPassword[] = "Pw-not-in-trace";
const char kKey[] = "Software\\Korvane\\Tracks Reader";

// The receiving end of OutputDebugString without a debugger: the shared
// buffer "DBWIN_BUFFER" (the writer's process id, then the text) and its
// two events. Keeps the lines of this process only.
class CDebugOutput {
public:
    CDebugOutput() {
        m_hReady = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
        m_hData = CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
        m_hMapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                        "DBWIN_BUFFER");
        m_pView = m_hMapping != nullptr
                      ? static_cast<char*>(MapViewOfFile(m_hMapping, FILE_MAP_READ, 0, 0, 4096))
                      : nullptr;
        if (m_hReady != nullptr && m_hData != nullptr && m_pView != nullptr) {
            m_thread = std::thread([this] { Listen(); });
        }
    }
    ~CDebugOutput() {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_pView != nullptr) {
            UnmapViewOfFile(m_pView);
        }
        for (HANDLE h : {m_hMapping, m_hData, m_hReady}) {
            if (h != nullptr) {
                CloseHandle(h);
            }
        }
    }
    bool Listening() const { return m_thread.joinable(); }
    std::string Text() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_text;
    }
    // Waits until the text from offset `from` on holds `what` (the writer
    // hands lines over on its own thread); false after ten seconds.
    bool WaitFor(const std::string& what, size_t from = 0) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return m_text.size() >= from && m_text.find(what, from) != std::string::npos;
        });
    }

private:
    void Listen() {
        while (!m_bStop) {
            SetEvent(m_hReady);
            if (WaitForSingleObject(m_hData, 50) != WAIT_OBJECT_0) {
                continue;
            }
            DWORD pid = 0;
            std::memcpy(&pid, m_pView, sizeof pid);
            if (pid == GetCurrentProcessId()) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_text.append(m_pView + sizeof pid,
                              strnlen(m_pView + sizeof pid, 4096 - sizeof pid));
                m_changed.notify_all();
            }
        }
    }

    HANDLE m_hReady = nullptr;
    HANDLE m_hData = nullptr;
    HANDLE m_hMapping = nullptr;
    char* m_pView = nullptr;
    std::atomic<bool> m_bStop{false};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::string m_text;
    std::thread m_thread;
};

std::string TempPath(const char* pszName) {
    return testing::TempDir() + pszName;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DeleteTraceValue() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &hKey) == ERROR_SUCCESS) {
        RegDeleteValueA(hKey, "Trace");
        RegCloseKey(hKey);
    }
}

// Sets the registry value, creates a filter (which reads it) and removes the
// value again at once; the trace stays on for that filter's life.
CComRef<IBaseFilter> FilterMadeWithTraceValue(DWORD type, const void* pData, DWORD cbData) {
    HKEY hKey = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &hKey,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(hKey, "Trace", 0, type, static_cast<const BYTE*>(pData), cbData),
              ERROR_SUCCESS);
    CComRef<IBaseFilter> pFilter;
    EXPECT_EQ(KvCreateFilter(IID_IBaseFilter, pFilter.AsVoid()), S_OK);
    RegDeleteValueA(hKey, "Trace");
    RegCloseKey(hKey);
    return pFilter;
}

// A run whose second Read fails with E_ACCESSDENIED, to the graph's end; the
// graph and with it the filter are released before this returns, so the
// trace has finished writing.
void RunWithAFailingRead() {
    CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create());
    pEngine->FailAt("Read", 1, E_ACCESSDENIED);
    {
        CWineGraph g;
        ASSERT_EQ(g.Create(pEngine->Unknown()), S_OK);
        ASSERT_EQ(g.Reader()->SetPassword(kPassword), S_OK);
        ASSERT_EQ(g.ConnectDirect(), S_OK);
        ASSERT_EQ(g.RemoveClock(), S_OK);
        LONG_PTR code = 0;
        const long ev = g.RunToCompletion(10000, &code);
        EXPECT_TRUE(ev == EC_COMPLETE || (ev == EC_ERRORABORT && code == E_ACCESSDENIED)) << ev;
    }
    EXPECT_EQ(pEngine->RefCount(), 1);
    pEngine.Reset();
}

TEST(WineTrace, OnItNamesTheFailingCallAndItsCodeOffItIsSilent) {
    CWatchdog watchdog("trace under Wine", 60);
    CDebugOutput debug;
    ASSERT_TRUE(debug.Listening());
    DeleteTraceValue();

    // The filter module has no switch: with the variable set it writes
    // nothing, to the file or to the debugger.
    const std::string unread = TempPath("kv_wine_trace_unread.log");
    DeleteFileA(unread.c_str());
    SetEnvironmentVariableA("KVTRKSRD_TRACE", unread.c_str());
    RunWithAFailingRead();
    SetEnvironmentVariableA("KVTRKSRD_TRACE", nullptr);
    EXPECT_FALSE(Exists(unread)) << "KvTrksRd.dll wrote a trace";
    EXPECT_EQ(debug.Text(), "") << "KvTrksRd.dll traced to the debugger";

    KvUseModuleFile(L"KvTrksRdReg.dll");

    // On, by the environment variable, to a file and the debugger.
    const std::string path = TempPath("kv_wine_trace.log");
    DeleteFileA(path.c_str());
    SetEnvironmentVariableA("KVTRKSRD_TRACE", path.c_str());
    RunWithAFailingRead();
    SetEnvironmentVariableA("KVTRKSRD_TRACE", nullptr);
    const std::string trace = ReadFile(path);
    for (const char* expected : {
             "trace on: process ",
             " created\n",
             "SetTracks",
             "media type PCM 48000 Hz, 16-bit, 2 channels",
             "allocator: 3 buffers of 24000 bytes",
             "Pause (was stopped)",
             "Run at ",
             "start of play: frames 0 to -1",
             "engine IKvAudioReader::Read failed 0x80070005 at stream time ",
             "end of stream at stream time ",
             ", reader #1\n",
             "EC_ERRORABORT 0x80070005\n",
             "Stop (was ",
             " released\n",
         }) {
        EXPECT_NE(trace.find(expected), std::string::npos) << "no \"" << expected << "\" in\n"
                                                           << trace;
    }
    EXPECT_EQ(trace.find(kPassword), std::string::npos) << "the password was traced";
    // Every line of the file also went to the debugger, the last one too.
    EXPECT_TRUE(debug.WaitFor("engine IKvAudioReader::Read failed 0x80070005 at ")) << debug.Text();
    EXPECT_TRUE(debug.WaitFor(" released\n")) << debug.Text();
    DeleteFileA(path.c_str());

    // Off: no variable, no registry value. Nothing anywhere.
    const size_t cchDebug = debug.Text().size();
    RunWithAFailingRead();
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(debug.Text().size(), cchDebug) << debug.Text().substr(cchDebug);

    // On by the registry value: a DWORD 1 traces to the debugger only, a
    // text names the file.
    const DWORD one = 1;
    CComRef<IBaseFilter> pFilter = FilterMadeWithTraceValue(REG_DWORD, &one, sizeof one);
    ASSERT_NE(pFilter, nullptr);
    EXPECT_EQ(ReleaseHeld(pFilter), 0u);
    EXPECT_TRUE(debug.WaitFor(" released\n", cchDebug)) << debug.Text().substr(cchDebug);
    pFilter = FilterMadeWithTraceValue(REG_SZ, path.c_str(), DWORD(path.size() + 1));
    ASSERT_NE(pFilter, nullptr);
    EXPECT_EQ(ReleaseHeld(pFilter), 0u);
    EXPECT_NE(ReadFile(path).find(" released\n"), std::string::npos) << ReadFile(path);
    DeleteFileA(path.c_str());
}

} // namespace
