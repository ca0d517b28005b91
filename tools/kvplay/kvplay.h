// kvplay as a function, so that tests run it in-process: parses args (argv
// without the program name), runs, writes the summary to out and every
// message and the progress bar to err (drawn when bErrIsTerminal). With
// bInIsTerminal --play reads the transport keys from the console. Returns the
// exit code (graph_run.h).
// Initialises COM on the calling thread for the run.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace KvPlay {

int KvPlayMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool bErrIsTerminal, bool bInIsTerminal = false);

} // namespace KvPlay
