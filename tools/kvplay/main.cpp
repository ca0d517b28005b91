// kvplay: plays a session of the reference track engine through the
// Korvane Tracks Reader filter in a DirectShow graph. See options.h.
//
// The wide entry point takes the command line as UTF-16, so that every path
// arrives whole; kvplay works with UTF-8 inside and opens files through the
// wide-character functions.
#include <io.h>

#include <cstdio>
#include <iostream>

#include "kvplay/kvplay.h"
#include "kvplay/output_file.h"
#include "platform/platform.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(KvPlay::Narrow(argv[i]));
    }
    // Paths in messages are UTF-8.
    SetConsoleOutputCP(CP_UTF8);
    KvPlay::Console console;
    console.bErrIsTerminal = _isatty(_fileno(stderr)) != 0;
    console.bInIsTerminal = _isatty(_fileno(stdin)) != 0;
    console.columns = [] {
        CONSOLE_SCREEN_BUFFER_INFO info;
        if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
            return 0;
        }
        return info.srWindow.Right - info.srWindow.Left + 1;
    };
    return KvPlay::KvPlayMain(args, std::cout, std::cerr, console);
}
