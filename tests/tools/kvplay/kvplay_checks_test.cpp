// kvplay end to end: what it refuses and says (option values, runs that
// deliver nothing, outputs that cannot be written, engine warnings), RF64
// output, and paths in any script through kvplay.exe's wide command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "refengine/core/dss_file.h"
#include "kvplay_fixture.h"

using namespace KvRef;
using namespace KvPlayTest;

namespace {

// Opens the file for reading and closes it at once, so a file that exists but cannot be opened
// counts as absent. The close matters because the caller removes the file next, and Windows can
// refuse to delete a file that is still open.
bool Exists(const std::string& path) {
    FILE* f = KvPlay::OpenFile(path, L"rb");
    if (f != nullptr) {
        std::fclose(f);
    }
    return f != nullptr;
}

TEST(Kvplay, EveryNumericOptionIsCheckedBeforeAnythingIsWritten) {
    // A one-second 8 kHz file; each value is refused in one line with exit
    // 1, and the output file is never created.
    std::string in = Temp("numbers.wav"), out = Temp("numbers-out.wav");
    // 8000 frames at 8 kHz make exactly one second. The "--start 1" row depends on that length,
    // since 1 s is then the end of the session and not a position inside it.
    std::vector<uint8_t> d = Ramp16(8000, 1);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
    // Each message is a fragment to search for, so a row may stop before the end of the line. The
    // large values fail in different ways: 1e999 overflows a double to infinity and is called not
    // finite, while 1e12 s is finite but makes 1e19 units of 100 ns, above the 2^63 (about 9.2e18)
    // that a signed 64-bit position can hold. 1e-50 and 1e300 fit a double but lie outside the
    // range of a 32-bit float.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--start", "-5"}, "--start: -5 is negative"},
        {{"--stop", "-5"}, "--stop: -5 is negative"},
        {{"--start", "nan"}, "--start: 'nan' is not a finite number"},
        {{"--start", "1e12"}, "--start: 1e12 s is beyond the longest position"},
        {{"--stop", "1e308"}, "--stop: 1e308 s is beyond the longest position"},
        {{"--stop", "1e999"}, "--stop: '1e999' is not a finite number"},
        {{"--start", "0.5", "--stop", "0.5"}, "--stop: 0.5 s is not after the start (0.5 s)"},
        {{"--start", "0.5", "--stop", "0.25"}, "--stop: 0.25 s is not after the start"},
        {{"--stop", "0"}, "--stop: 0 s is not after the start (0 s)"},
        {{"--start", "1"}, "--start: 1 s is at or past the end of the session (1 s)"},
        {{"--selection", "0.5:0.25"}, "--selection: 0.25 is not after 0.5"},
        {{"--selection", "2:3"}, "--selection: 2 s is at or past the end of the session"},
        {{"--selection", "0:inf"}, "--selection: 'inf' is not a finite number"},
        {{"--offset", "1:nan"}, "--offset: 'nan' is not a finite number"},
        {{"--offset", "1:-2"}, "--offset: -2 is negative"},
        {{"--offset", "1:192153584101141"}, "--offset: 192153584101141 s is beyond"},
        {{"--rate", "inf"}, "--rate: 'inf' is not a finite number"},
        {{"--rate", "0.5"}, "--rate: 0.5 is not played: the filter takes only rates above 1"},
        {{"--rate", "0"}, "--rate: 0 is not played"},
        {{"--rate", "-2"}, "--rate: -2 is not played"},
        {{"--playback-rate", "0"}, "--playback-rate: 0 is not a playback rate above 0"},
        {{"--playback-rate", "-1"}, "--playback-rate: -1 is not a playback rate above 0"},
        {{"--playback-rate", "1e-50"}, "--playback-rate: 1e-50 is not a playback rate above 0"},
        {{"--playback-rate", "1e300"}, "--playback-rate: 1e300 is not a playback rate above 0"},
        {{"--buffer-ms", "0"}, "--buffer-ms: 0 is outside 1 to 60000 ms"},
        {{"--buffer-ms", "-250"}, "--buffer-ms: -250 is outside 1 to 60000 ms"},
        {{"--buffer-ms", "99999999999"}, "--buffer-ms: 99999999999 is out of range"},
        {{"--mute", "99999999999999999999"}, "--mute: 99999999999999999999 is out of range"},
        {{"--mute", "0"}, "--mute: track numbers start at 1"},
        {{"--reader-param", "1.5"}, "--reader-param: '1.5' is not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        // The input and output are appended to every row, so a refused value stands before the
        // track on the command line.
        args.insert(args.end(), {in, "--out", out});
        Outcome o = RunKvplay(args);
        EXPECT_EQ(o.exitCode, 1);
        // Compares the text with itself after its first 8 characters are replaced by "kvplay: ",
        // which is 8 characters long, so it holds just when the message starts with that prefix.
        // Text shorter than 8 characters makes substr throw, which also fails the test.
        EXPECT_EQ(o.err, "kvplay: " + o.err.substr(8)) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // One newline means one line: neither a usage text nor a second error may follow the
        // refusal.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
        EXPECT_FALSE(Exists(out));
        // Clears the file if a case did create it, so that one failure does not spread to the rows
        // after it.
        std::remove(out.c_str());
    }
    // Rate 1 is normal speed: the same output as no rate at all.
    Outcome o = RunKvplay({in, "--rate", "1", "--out", out});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    // The samples must equal the input byte for byte, so a filter that resamples at rate 1 with
    // even slight rounding would show here.
    EXPECT_EQ(ReadWav(out).data, d);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(Kvplay, AnOutputNamingAnInputTrackIsRefusedAndTheTrackKept) {
    std::string in = Temp("keep.wav"), out = Temp("keep-out.wav");
    std::vector<uint8_t> d = Ramp16(800, 1);
    // The whole file is kept, header included, so that the comparison after each run also catches
    // a rewritten header.
    std::vector<uint8_t> bytes = BuildWav(IntFormat(8000, 16, 1), d.data(), d.size());
    WriteFileBytes(in, bytes);
    // These rows hold complete command lines, unlike a table of options to which the paths are
    // added. The last row sets the two outputs against each other instead of against the input.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{in, "--out", in}, "--out " + in + ": is the input track " + in},
        {{in, "--null", "--timeline", in}, "--timeline " + in + ": is the input track"},
        {{in, "--out", out, "--timeline", out}, "--timeline " + out + ": is also the --out file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Outcome o = RunKvplay(c.args);
        EXPECT_EQ(o.exitCode, 1);
        // rfind with position 0 can match at the start only, so this is a "starts with" test; the
        // text after the expected part is left open.
        EXPECT_EQ(o.err.rfind("kvplay: " + c.message, 0), 0u) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        // Opening a file for output usually empties it, so a check made after the open would
        // refuse correctly and still lose the track. Reading it back proves the order.
        EXPECT_EQ(ReadBack(in), bytes);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(Kvplay, ARunThatDeliversNothingSaysWhyAndFails) {
    std::string in = Temp("nothing.wav"), dss = Temp("nothing.dss"), empty = Temp("zero.dss");
    std::vector<uint8_t> d = Ramp16(8000, 1);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
    KvPlay::WriteSyntheticDss(dss);
    WriteFileBytes(empty, MakeDssFile(2, std::vector<uint8_t>(5, 0)));
    // The first two messages have no colon after the option name. A refusal by the option check
    // reads "--playback-rate: ...", so it would not match: the value has to pass that check and
    // the failure has to come from the run itself.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{in, "--playback-rate", "1e-30"}, "--playback-rate 1e-30"},
        {{dss, "--buffer-ms", "1"}, "--buffer-ms 1"},
        {{empty}, "zero.dss"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        // With --null no output file is made, so the three inputs are all there is to remove
        // afterwards.
        args.push_back("--null");
        Outcome o = RunKvplay(args);
        EXPECT_NE(o.exitCode, 0);
        EXPECT_EQ(o.err.rfind("kvplay: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        // A run that delivered nothing must not also print the words of a normal finish on stdout.
        EXPECT_EQ(o.out.find("end of stream"), std::string::npos) << o.out;
    }
    std::remove(in.c_str());
    std::remove(dss.c_str());
    std::remove(empty.c_str());
}

TEST(Kvplay, AnOutputThatCannotBeWrittenStopsTheRunAndIsNotReportedWritten) {
    // /dev/full (Z: is the Unix root under Wine) takes no byte; the demo's
    // 1.4 MB fill the output buffer, so the write fails while the graph
    // runs, and the timeline's write fails at the end.
    const struct {
        // No row names an input track; the runs play the built-in demo.
        std::vector<std::string> args;
        std::string path;
    } cases[] = {
        {{"--out", "Z:\\dev\\full"}, "Z:\\dev\\full"},
        {{"--null", "--timeline", "Z:\\dev\\full"}, "Z:\\dev\\full"},
        {{"--pipeline", "mf", "--out", "Z:\\dev\\full"}, "Z:\\dev\\full"},
        {{"--pipeline", "mf", "--null", "--timeline", "Z:\\dev\\full"}, "Z:\\dev\\full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.args));
        Outcome o = RunKvplay(c.args);
        EXPECT_EQ(o.exitCode, 5);
        const std::string line =
            "kvplay: " + c.path + ": cannot be written: No space left on device\n";
        // The whole of stderr is compared, not a fragment, so this also rules out a second message
        // about the same failure.
        EXPECT_EQ(o.err, line);
        EXPECT_EQ(o.out.find("written"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("timeline:"), std::string::npos) << o.out;
        // With the progress bar drawn, the bar's line is ended before the
        // message, which stands on a line of its own.
        std::ostringstream out, err;
        KvPlay::Console console;
        // Pretends that stderr is a terminal 60 columns wide, so the bar is drawn although the
        // text goes to a string stream.
        console.bErrIsTerminal = true;
        console.columns = [] { return 60; };
        CWatchdog watchdog(Describe(c.args), 60);
        EXPECT_EQ(KvPlay::KvPlayMain(c.args, out, err, console), 5);
        const std::string shown = err.str();
        // Must stop the test here: with a shorter text the unsigned subtraction below would wrap
        // round and substr would throw.
        ASSERT_GE(shown.size(), line.size());
        EXPECT_EQ(shown.substr(shown.size() - line.size()), line) << shown;
        // The size is compared first because, when the message is the whole text, there is no
        // character before it to look at.
        EXPECT_TRUE(shown.size() == line.size() || shown[shown.size() - line.size() - 1] == '\n')
            << shown;
    }
}

// The data chunk of a WAV or RF64 file, and whether it was RF64.
std::pair<bool, std::vector<uint8_t>> WavOrRf64Data(const std::vector<uint8_t>& f) {
    // The size is tested before the first four bytes are read, so a short or empty file is not
    // read past its end.
    bool rf64 = f.size() >= 80 && std::equal(f.begin(), f.begin() + 4, "RF64");
    // The chunks start after the 12 bytes of the file's own id, size and form type.
    size_t at = 12;
    uint64_t cbData = 0;
    while (at + 8 <= f.size()) {
        uint64_t cb = LoadLe32(&f[at + 4]);
        if (std::equal(f.begin() + at, f.begin() + at + 4, "ds64")) {
            // The chunk's body starts at at + 8 with the 64-bit RIFF size; the 64-bit data size
            // follows it at at + 16. This chunk has to come before "data", or cbData is still 0
            // when it is used.
            cbData = LoadLe64(&f[at + 16]);
        }
        if (std::equal(f.begin() + at, f.begin() + at + 4, "data")) {
            uint64_t n = rf64 ? cbData : cb;
            return {rf64, std::vector<uint8_t>(f.begin() + at + 8, f.begin() + at + 8 + n)};
        }
        // Chunks are padded to an even length, and the size field leaves the pad byte out: a chunk
        // of 5 bytes is stepped over by 8 + 5 + 1 = 14.
        at += 8 + cb + (cb & 1);
    }
    ADD_FAILURE() << "no data chunk";
    return {rf64, {}};
}

TEST(Kvplay, TheOutputTurnsRf64WhenItsSizeNoLongerFits) {
    // The RIFF size limit made small: the same run once under it, once over.
    std::string in = Temp("rf64.wav"), out = Temp("rf64-out.wav");
    std::vector<uint8_t> d = Ramp16(8000, 2);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 2), d.data(), d.size()));
    // With the second limit the samples alone reach it, so the headers take the file past it. The
    // first is the largest value a 32-bit size field holds.
    for (uint64_t limit : {uint64_t{0xFFFFFFFF}, uint64_t{d.size()}}) {
        SCOPED_TRACE(limit);
        CWatchdog watchdog;
        KvPlay::Options o = KvPlay::ParseOptions({in, "--out", out, "--quiet"});
        // The limit is set on the parsed options directly, which is why this test calls RunSession
        // and not the command line helper.
        o.riffLimitBytes = limit;
        std::ostringstream sink;
        KvPlay::RunResult r;
        KvPlay::RunSession(o, sink, sink, KvPlay::Console(), &r);
        ASSERT_EQ(r.exitCode, 0) << r.error;
        auto [rf64, data] = WavOrRf64Data(ReadFileBytes(out));
        EXPECT_EQ(rf64, limit != 0xFFFFFFFF);
        // The samples must be the same under either header.
        EXPECT_EQ(data, d);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// kvplay.exe beside the test, started with a UTF-16 command line; its exit
// code.
DWORD RunKvplayExe(const std::wstring& args) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring exe = self;
    // Keeps everything up to and including the last separator, so "C:\t\tests.exe" gives
    // "C:\t\kvplay.exe".
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"kvplay.exe";
    std::wstring line = L"\"" + exe + L"\" --quiet " + args;
    // Its report is not the test's: it goes nowhere.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = si.hStdError = nul;
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant. Handle inheritance has to be on here as well as in the handle's attributes for the
    // child to receive NUL.
    BOOL started = CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &si, &pi);
    CloseHandle(nul);
    if (!started) {
        ADD_FAILURE() << "kvplay.exe cannot be started";
        return 0xFFFFFFFF;
    }
    // Stays in place if the process times out, so the caller's comparison with 0 fails too.
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &code);
    } else {
        ADD_FAILURE() << "kvplay.exe did not finish";
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

TEST(Kvplay, PathsInAnyScriptComeThroughTheCommandLine) {
    // Each name for the input track, the output and the timeline, passed to
    // kvplay.exe as UTF-16.
    const wchar_t* names[] = {L"\x041F\x0440\x0438\x043C\x0435\x0440", // Cyrillic
                              L"\x97F3\x58F0",                         // CJK
                              L"\xD83C\xDFB5 take"};                   // emoji
    std::wstring dir = KvPlay::Widen(testing::TempDir());
    std::vector<uint8_t> d = Ramp16(4000, 2);
    std::vector<uint8_t> wavBytes = BuildWav(IntFormat(8000, 16, 2), d.data(), d.size());
    // The last name lies outside the 16-bit range: its surrogate pair must become one four-byte
    // UTF-8 sequence, and a conversion that takes each half by itself would break it.
    for (const wchar_t* name : names) {
        std::wstring in = dir + name + L" in.wav", wav = dir + name + L".wav",
                     svg = dir + name + L".svg";
        SCOPED_TRACE(KvPlay::Narrow(wav));
        {
            // The inner scope destroys the file object before kvplay.exe opens the same path.
            KvPlay::COutputFile file(KvPlay::Narrow(in));
            file.Write(wavBytes.data(), wavBytes.size());
            file.Finish();
        }
        // Each path is quoted because the names contain spaces.
        EXPECT_EQ(
            RunKvplayExe(L"\"" + in + L"\" --out \"" + wav + L"\" --timeline \"" + svg + L"\""),
            0u);
        EXPECT_EQ(ReadWav(KvPlay::Narrow(wav)).data, d);
        EXPECT_EQ(ReadBack(KvPlay::Narrow(svg)).size() > 0, true);
        // In-process, the same names as UTF-8.
        Outcome o = RunKvplay({KvPlay::Narrow(in), "--null"});
        EXPECT_EQ(o.exitCode, 0) << o.err;
        // The wide call is needed: std::remove takes a narrow name, which the C runtime does not
        // read as UTF-8 by default.
        _wremove(in.c_str());
        _wremove(wav.c_str());
        _wremove(svg.c_str());
    }
}

TEST(Kvplay, TheEnginesWarningsArePrintedAndThePlayGoesOn) {
    // A recording cut off mid-data: the data chunk claims more than the file.
    std::string in = Temp("cut.wav");
    std::vector<uint8_t> d = Ramp16(800, 1);
    std::vector<uint8_t> bytes = BuildWav(IntFormat(8000, 16, 1), d.data(), d.size());
    // 800 mono 16-bit frames are 1600 bytes, so 1200 bytes, or 600 frames, remain while the header
    // still promises 1600.
    bytes.resize(bytes.size() - 400);
    WriteFileBytes(in, bytes);
    Outcome o = RunKvplay({in, "--null"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.err.rfind("kvplay: warning: " + in + ": ", 0), 0u) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // The delivery report on stdout shows that the play went on after the warning.
    EXPECT_NE(o.out.find("delivered:     "), std::string::npos);
    std::remove(in.c_str());
}

} // namespace
