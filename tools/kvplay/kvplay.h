// kvplay as functions, so that tests run it in-process.
//
// KvPlayMain: parses args (argv without the program name) and runs them:
// the usage text, a generator, or RunSession.
//
// RunSession: one session from parsed options, the sequence main runs:
// builds the engine's session, checks that no output names an input, another
// output or the program's own files, creates the outputs (as temporary files
// beside their targets), runs the graph under a Ctrl-C handler, and on
// success (or an interrupt) completes the outputs and replaces their
// targets; a failed run leaves them untouched. The summary goes to out,
// every message and the progress bar to err. *pRun, when given, gets the
// run's record.
//
// Both return the exit code (graph_run.h) and initialise COM on the calling
// thread for the run.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "kvplay/graph_run.h"
#include "kvplay/options.h"

namespace KvPlay {

// What kvplay knows of its console.
struct Console {
    bool bErrIsTerminal = false;  // draw the progress bar on err
    bool bInIsTerminal = false;   // --play reads the transport keys from the console
    std::function<int()> columns; // the terminal's width now; empty: not known
};

int KvPlayMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const Console& console = Console());

int RunSession(const Options& options, std::ostream& out, std::ostream& err, const Console& console,
               RunResult* pRun = nullptr);

} // namespace KvPlay
