// kvplay: plays a session of the reference track engine through the
// Korvane Tracks Reader filter in a DirectShow graph. See options.h.
#include <io.h>

#include <cstdio>
#include <iostream>

#include "kvplay.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bool terminal = _isatty(_fileno(stderr)) != 0;
    return KvPlay::KvPlayMain(args, std::cout, std::cerr, terminal);
}
