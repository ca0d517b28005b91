// kvplay end to end in the corners a user reaches: outputs that a failed run
// must leave as they were, one file named by two spellings, the program's
// own files named as outputs, values that round to nothing or sit at the
// longest position, options that contradict each other, and limits that must
// be named rather than hidden behind a stale reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "refengine/core/dss_file.h"
#include "kvplay_fixture.h"

using namespace KvRef;
using namespace KvPlayTest;

namespace {

// A folder of its own under the test's temporary folder, emptied first.
std::string Folder(const std::string& name) {
    std::string dir = Temp(name);
    std::wstring wide = KvPlay::Widen(dir);
    WIN32_FIND_DATAW found;
    // If the folder does not exist yet, the search fails and there is nothing to empty.
    HANDLE h = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // DeleteFileW does not delete directories, so the "." and ".." entries are passed over
            // without a check; a subfolder would stay as well.
            DeleteFileW((wide + L"\\" + found.cFileName).c_str());
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    // Fails without harm when the folder is already there, so the result is not looked at.
    CreateDirectoryW(wide.c_str(), nullptr);
    // The trailing separator is part of the contract: callers append file names directly, and
    // FilesIn appends its wildcard the same way.
    return dir + "\\";
}

// The names of the files in dir, sorted.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((KvPlay::Widen(dir) + L"*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // Leaves out directories, "." and ".." among them, so a subfolder that a test makes
            // does not show in the list.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.push_back(KvPlay::Narrow(found.cFileName));
            }
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    // The order in which a search returns names depends on the file system; sorting lets two lists
    // be compared directly.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the characters without a terminating zero, to match what ReadBack returns for a file
// written from them.
std::vector<uint8_t> Bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The shape every refusal must have: the given exit code, the program's prefix at the very start,
// the message somewhere after it, and exactly one newline. A failure is reported at these lines
// and not at the caller's, so callers set SCOPED_TRACE to tell which case it was.
void ExpectOneLine(const Outcome& o, int exitCode, const std::string& message) {
    EXPECT_EQ(o.exitCode, exitCode) << o.err;
    EXPECT_EQ(o.err.rfind("kvplay: ", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

TEST(KvplayCorners, ARunThatFailsLeavesTheOutputsAsTheyWere) {
    // A run that delivers nothing (exit 4) and one whose track the pin
    // cannot connect or the engine refuses (1 Hz): the --out and --timeline
    // files that were there before keep their bytes, none appears where
    // there was none, and nothing is left beside them.
    std::string dir = Folder("keep-outputs");
    std::string in = dir + "in.wav", slow = dir + "slow.wav";
    std::vector<uint8_t> d = Ramp16(8000, 1);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
    // Takes the first 8 bytes of the ramp, which is 4 mono 16-bit frames, or 4 s at 1 Hz.
    WriteFileBytes(slow, BuildWav(IntFormat(1, 16, 1), d.data(), 8));
    const struct {
        std::vector<std::string> args;
        bool oldFiles;
    } cases[] = {
        {{in, "--playback-rate", "1e-30"}, true},
        {{in, "--playback-rate", "1e-30"}, false},
        {{slow}, true},
        {{slow}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.oldFiles ? " over old files" : " without old files"));
        std::string out = dir + "out.wav", svg = dir + "out.svg";
        // The case before may have left its old files in place, so both are removed before this
        // one decides whether to write them.
        std::remove(out.c_str());
        std::remove(svg.c_str());
        if (c.oldFiles) {
            WriteFileBytes(out, Bytes("the old wav"));
            WriteFileBytes(svg, Bytes("the old svg"));
        }
        // Listed after the old files are written and just before the run, so the comparison below
        // catches a new output as well as a temporary file left beside it.
        std::vector<std::string> before = FilesIn(dir);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", out, "--timeline", svg});
        Outcome o = RunKvplay(args);
        // The two tracks fail for different reasons and with different codes, so any nonzero code
        // will do.
        EXPECT_NE(o.exitCode, 0);
        EXPECT_EQ(o.out.find("written"), std::string::npos) << o.out;
        EXPECT_EQ(FilesIn(dir), before);
        if (c.oldFiles) {
            EXPECT_EQ(ReadBack(out), Bytes("the old wav"));
            EXPECT_EQ(ReadBack(svg), Bytes("the old svg"));
        }
    }
    // A run that succeeds replaces them.
    WriteFileBytes(dir + "out.wav", Bytes("the old wav"));
    Outcome o = RunKvplay({in, "--out", dir + "out.wav", "--timeline", dir + "out.svg"});
    ASSERT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(ReadWav(dir + "out.wav").data, d);
    // The exact list also shows that a successful run leaves no temporary file behind.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"in.wav", "out.svg", "out.wav", "slow.wav"}));
}

TEST(KvplayCorners, OneFileByTwoSpellingsIsRefusedWhetherOrNotItExists) {
    std::string dir = Folder("spellings");
    std::string in = dir + "in.wav";
    std::vector<uint8_t> d = Ramp16(800, 1);
    std::vector<uint8_t> track = BuildWav(IntFormat(8000, 16, 1), d.data(), d.size());
    WriteFileBytes(in, track);
    // In the first three rows neither output exists yet, so the paths have to be recognised as
    // equal without opening a file; they differ by ".\", by letter case and by a detour through a
    // folder. The last two rows name the input, which does exist, once through each option.
    const struct {
        std::string out, timeline, message;
    } cases[] = {
        {dir + "o.svg", dir + ".\\o.svg", "is also the --out file"},
        {dir + "o.svg", dir + "O.SVG", "is also the --out file"},
        {dir + "o.svg", dir + "sub\\..\\o.svg", "is also the --out file"},
        {dir + "o.wav", dir + "IN.WAV", "is the input track"},
        {dir + ".\\in.wav", dir + "t.svg", "is the input track"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out + " and " + c.timeline);
        // The folder is there during the run, so that "sub\..\o.svg" passes through a real
        // directory.
        CreateDirectoryW(KvPlay::Widen(dir + "sub").c_str(), nullptr);
        Outcome o = RunKvplay({in, "--out", c.out, "--timeline", c.timeline});
        ExpectOneLine(o, 1, c.message);
        EXPECT_EQ(ReadBack(in), track);
        // Neither output was created. The folder "sub" still exists here, but FilesIn does not
        // list directories.
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"in.wav"});
        RemoveDirectoryW(KvPlay::Widen(dir + "sub").c_str());
    }
}

TEST(KvplayCorners, AStopOrSelectionThatRoundsToNothingIsRefused) {
    std::string in = Temp("round.wav");
    std::vector<uint8_t> d = Ramp16(8000, 1); // 1 s at 8 kHz: a frame is 125 us
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
    // Positions are whole units of 100 ns. 0.00000004 s is 0.4 units and rounds to 0, the start
    // itself; 0.50000004 s is 5000000.4 units and rounds back to the 5000000 of the start. The
    // selection 0.5:0.50005 does last 500 units, but its 50 us are less than half of a 125 us
    // frame.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--stop", "0.00000004"}, "--stop: 0.00000004 s is not after the start (0 s"},
        {{"--start", "0.5", "--stop", "0.50000004"}, "--stop: 0.50000004 s is not after the start"},
        {{"--selection", "0.5:0.50005"}, "--selection: 0.5:0.50005 is shorter than a frame"},
        {{"--selection", "0:0.00000001"}, "--selection: 0.00000001 is not after 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {in, "--null"});
        ExpectOneLine(RunKvplay(args), 1, c.message);
    }
    std::remove(in.c_str());
}

TEST(KvplayCorners, APositionNearTheLongestIsExact) {
    // A 10 Hz track of 40 frames placed 92233720360 s in, near the longest
    // timeline (2^63 units); a start 2.5 s into it lies on frame 25, at
    // 922337203625000000 units, which a double holds only to 128 units: the
    // start must deliver frames 25 to 39, not one frame early.
    std::string in = Temp("far.wav"), out = Temp("far-out.wav");
    // 40 frames at 10 Hz last 4 s, so a start 2.5 s into the track lies inside it.
    std::vector<uint8_t> d = Ramp16(40, 1);
    WriteFileBytes(in, BuildWav(IntFormat(10, 16, 1), d.data(), d.size()));
    // Three spellings of one position: plain, with an exponent, and with 0.4 units more, which
    // rounds to the same unit. The double nearest to it is 922337203624999936, 64 units too early
    // and so still inside frame 24; a parser that goes through a double would therefore deliver
    // one frame too many.
    for (const char* at : {"92233720362.5", "9.22337203625e10", "92233720362.50000004"}) {
        SCOPED_TRACE(at);
        Outcome o = RunKvplay({in, "--offset", "1:92233720360", "--start", at, "--out", out});
        ASSERT_EQ(o.exitCode, 0) << o.err;
        // Frame 25 starts at byte 25 * 2 = 50 of the mono 16-bit data.
        EXPECT_EQ(ReadWav(out).data, std::vector<uint8_t>(d.begin() + 50, d.end()));
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

TEST(KvplayCorners, ContradictingOptionsAndOddNumbersAreRefusedInOneLine) {
    std::string in = Temp("conflict.wav"), dss = Temp("conflict.dss"),
                out = Temp("conflict-out.wav");
    std::vector<uint8_t> d = Ramp16(800, 1);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
    KvPlay::WriteSyntheticDss(dss);
    // Removes what an earlier run may have left, since every case below checks that the file holds
    // nothing.
    std::remove(out.c_str());
    // The odd numbers are ones that C's strtod takes at least in part: it skips leading blanks,
    // accepts a plus sign and hexadecimal, and stops quietly before a trailing blank. They are
    // refused only if the option's text is checked more strictly than that.
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{in, "--out", out, "--null"}, "--null: cannot be combined with --out"},
        {{in, "--null", "--play"}, "--play: cannot be combined with --null"},
        {{in, "--play", "--out", out}, "--out: cannot be combined with --play"},
        {{in, "--out", out, "--out", Temp("other.wav")}, "--out: given twice"},
        {{in, "--start", "0.1", "--start", "0.2", "--null"}, "--start: given twice"},
        {{in, "--timeline", "--out", out}, "--timeline: needs a value (--out is an option)"},
        {{in, "--start", "0x2", "--null"}, "--start: '0x2' is not a number"},
        {{in, "--start", " 5", "--null"}, "--start: ' 5' is not a number"},
        {{in, "--stop", "5 ", "--null"}, "--stop: '5 ' is not a number"},
        {{in, "--rate", "+2", "--null"}, "--rate: '+2' is not a number"},
        {{in, "--buffer-ms", " 20", "--null"}, "--buffer-ms: ' 20' is not a whole number"},
        {{dss, "--offset", "1:2", "--null"}, "--offset: a coded file plays as it is"},
        {{dss, "--mute", "1", "--null"}, "--mute: a coded file plays as it is"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ExpectOneLine(RunKvplay(c.args), 1, c.message);
        EXPECT_EQ(ReadBack(out).size(), 0u);
    }
    std::remove(in.c_str());
    std::remove(dss.c_str());
}

TEST(KvplayCorners, AnOutputThatCannotBeCreatedSaysTheRealReason) {
    // With the process's open files used up but a few, each run fails at
    // whichever file it cannot open; the reason given is never a stale one.
    std::string in = Temp("limit.wav"), out = Temp("limit-out.wav"), svg = Temp("limit.svg");
    std::vector<uint8_t> d = Ramp16(800, 1);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
    std::vector<FILE*> held;
    // Each open stream uses up one of the process's limited slots, and the loop ends when no more
    // can be had. The cap ends it on a system without such a limit.
    for (FILE* f; (f = _wfopen(L"NUL", L"rb")) != nullptr && held.size() < 100000;) {
        held.push_back(f);
    }
    bool outputFailed = false;
    // One more slot is freed on each pass, so the runs have 1, 2 and up to 6 files to spare and
    // the failure moves from the first file opened to later ones. This works because RunKvplay
    // runs inside this process and shares its limit.
    for (int spare = 0; spare < 6 && !held.empty(); ++spare) {
        std::fclose(held.back());
        held.pop_back();
        Outcome o = RunKvplay({in, "--out", out, "--timeline", svg});
        SCOPED_TRACE(o.err);
        // Once a run succeeds there are enough slots for all its files, and freeing more would not
        // make another one fail.
        if (o.exitCode == 0) {
            break;
        }
        // These are the words an error code that was never set, or was already cleared, tends to
        // turn into.
        EXPECT_EQ(o.err.find("Success"), std::string::npos);
        EXPECT_EQ(o.err.find("unknown error"), std::string::npos);
        // With the fewest slots the run may fail at another file first; the reason is checked in
        // the runs that got as far as an output.
        if (o.err.find("cannot be created") != std::string::npos) {
            outputFailed = true;
            EXPECT_NE(o.err.find("too many open files"), std::string::npos);
        }
    }
    for (FILE* f : held) {
        std::fclose(f);
    }
    // Without this the test would pass even if no run had reached an output, having checked
    // nothing of interest.
    EXPECT_TRUE(outputFailed) << "no run failed at an output";
    std::remove(in.c_str());
    std::remove(out.c_str());
    std::remove(svg.c_str());
}

// The test's own folder.
std::wstring HereFolder() {
    wchar_t self[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    // Uses the returned length, so the string does not depend on a terminating zero in the buffer.
    std::wstring path(self, n);
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// exe with args (UTF-16), stderr into a file; its exit code and stderr.
Outcome RunExe(const std::wstring& exe, const std::wstring& args) {
    std::wstring line = L"\"" + exe + L"\" --quiet " + args;
    std::wstring errPath = KvPlay::Widen(Temp("exe-err.txt"));
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    // The handle must be inheritable for the child to write to it, and CREATE_ALWAYS empties the
    // file, so the text of an earlier run cannot be taken for this one's.
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = nul;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    Outcome o;
    BOOL started = CreateProcessW(exe.c_str(), &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  nullptr, &si, &pi);
    // The child has its own copies by now. Closing these on both paths matters most for the error
    // file: a write handle still open here could keep ReadBack from opening it.
    CloseHandle(nul);
    CloseHandle(err);
    if (!started) {
        ADD_FAILURE() << "cannot start " << KvPlay::Narrow(exe);
        return o;
    }
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        o.exitCode = static_cast<int>(code);
    } else {
        ADD_FAILURE() << "kvplay.exe did not finish";
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    // Read after the wait, when the process has ended and its text is complete.
    std::vector<uint8_t> text = ReadBack(KvPlay::Narrow(errPath));
    o.err.assign(text.begin(), text.end());
    // Drops carriage returns, so that lines end in a bare newline and can be counted and compared
    // like the output of a run inside the process.
    o.err.erase(std::remove(o.err.begin(), o.err.end(), '\r'), o.err.end());
    return o;
}

TEST(KvplayCorners, TheProgramsOwnFilesAreNeverOutputsAndAMissingFilterIsNamed) {
    // kvplay.exe and KvTrksRd.dll copied into a folder of their own.
    std::string dir = Folder("own-files");
    std::wstring wdir = KvPlay::Widen(dir);
    // The tests below name these copies as outputs, so a run that did overwrite one would not
    // damage the program the other tests use.
    std::wstring exe = wdir + L"kvplay.exe", dll = wdir + L"KvTrksRd.dll";
    ASSERT_TRUE(CopyFileW((HereFolder() + L"kvplay.exe").c_str(), exe.c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((HereFolder() + L"KvTrksRd.dll").c_str(), dll.c_str(), FALSE));
    std::vector<uint8_t> exeBytes = ReadBack(KvPlay::Narrow(exe));
    std::vector<uint8_t> dllBytes = ReadBack(KvPlay::Narrow(dll));
    std::string in = dir + "in.wav";
    std::vector<uint8_t> d = Ramp16(800, 1);
    WriteFileBytes(in, BuildWav(IntFormat(8000, 16, 1), d.data(), d.size()));
    const std::wstring win = L"\"" + KvPlay::Widen(in) + L"\"";
    const struct {
        std::wstring args;
        std::string message;
    } cases[] = {
        {win + L" --out \"" + dll + L"\"", "is KvTrksRd.dll, which kvplay runs on"},
        {win + L" --null --timeline \"" + exe + L"\"", "is kvplay.exe, which is running"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Outcome o = RunExe(exe, c.args);
        EXPECT_EQ(o.exitCode, 1) << o.err;
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        // Both files are compared after each case, whichever of them the case named.
        EXPECT_EQ(ReadBack(KvPlay::Narrow(dll)), dllBytes);
        EXPECT_EQ(ReadBack(KvPlay::Narrow(exe)), exeBytes);
    }
    // Without the DLL: the message names where kvplay looked for it.
    ASSERT_TRUE(DeleteFileW(dll.c_str()));
    Outcome o = RunExe(exe, win + L" --null");
    // A missing module exits with 2, which sets it apart from the 1 of a refused option.
    EXPECT_EQ(o.exitCode, 2) << o.err;
    EXPECT_NE(o.err.find("no KvTrksRd.dll in " + KvPlay::Narrow(wdir)), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    // The media source's module is looked for the same way.
    o = RunExe(exe, win + L" --null --pipeline mf");
    EXPECT_EQ(o.exitCode, 2) << o.err;
    EXPECT_NE(o.err.find("no KvTrksMf.dll in " + KvPlay::Narrow(wdir)), std::string::npos) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

} // namespace
