#include "kvplay/kvplay.h"

#include <cstdio>
#include <memory>
#include <ostream>

#include "refengine/core/byte_order.h"
#include "refengine/core/engine_error.h"
#include "kvplay/filter_loader.h"
#include "kvplay/interrupt.h"
#include "kvplay/kvplay_error.h"
#include "kvplay/mf_run.h"
#include "kvplay/output_file.h"
#include "kvplay/session.h"
#include "platform/com_apartment.h"
#include "kvplay/summary.h"
#include "kvplay/time_units.h"
#include "kvplay/timeline.h"

namespace KvPlay {
namespace {

// The session's engine, released with the run.
struct EngineRef {
    CKvRefEngine* p = nullptr;
    ~EngineRef() {
        if (p != nullptr) {
            p->Release();
        }
    }
};

// The run as the timeline draws it, written and closed (not yet committed).
// Positions come from the delivered bytes over the format's byte rate,
// counted from the seek start (on the media source's pipeline from the
// first sample's time, the start frame's: its stamps are media positions);
// neither the Sample Grabber nor the source reader shows flushes.
void WriteTimeline(const Options& o, const RunResult& r, COutputFile& file) {
    TimelineRun run;
    const bool mf = o.pipeline == Pipeline::Mf;
    run.title = DescribeMediaType(r) + (mf ? ", through the media source" : "");
    run.bytesPerSecond = r.formatBlock.size() >= 18 ? KvRef::LoadLe32(r.formatBlock.data() + 8) : 0;
    run.mediaStartSeconds = UnitsToSeconds(mf && !r.pieces.empty() && r.pieces.front().bHasTime
                                               ? r.pieces.front().rtStart
                                               : o.rtStart.value_or(0));
    run.bEndOfStream = r.bEndOfStream;
    run.pOverview = r.overview.get();
    for (const Piece& p : r.pieces) {
        TimelinePiece t;
        t.rtStart = p.rtStart;
        t.rtStop = p.rtStop;
        t.bHasTime = p.bHasTime;
        t.bDiscontinuity = p.bDiscontinuity;
        t.bSyncPoint = p.bSyncPoint;
        t.cbData = p.cbData;
        run.pieces.push_back(t);
    }
    std::string svg = BuildTimelineSvg(run);
    file.Write(reinterpret_cast<const uint8_t*>(svg.data()), svg.size());
    file.Close();
}

// No output may be an input track (it would be overwritten while the track
// plays from it; tracks are read as they play), the other output, or one of
// the program's own files. Files are compared by identity, not spelling.
void CheckOutputs(const Options& o) {
    const struct {
        bool given;
        const char* option;
        std::string path;
    } outputs[] = {{o.sink == SinkKind::File, "--out", o.outPath},
                   {o.timelinePath.has_value(), "--timeline", o.timelinePath.value_or("")}};
    const std::string exe = Narrow(ExecutablePath());
    const struct {
        std::string path, what;
    } own[] = {{exe, "is " + exe.substr(exe.find_last_of("\\/") + 1) + ", which is running"},
               {Narrow(FilterDllPath()), "is KvTrksRd.dll, which kvplay runs on"},
               {Narrow(MediaSourceDllPath()), "is KvTrksMf.dll, which kvplay runs on"}};
    for (const auto& out : outputs) {
        if (!out.given) {
            continue;
        }
        const std::string named = std::string(out.option) + " " + out.path + ": ";
        for (const std::string& in : o.files) {
            if (SameFile(out.path, in)) {
                throw UsageError(named + "is the input track " + in +
                                 " (it would be overwritten while it plays)");
            }
        }
        for (const auto& file : own) {
            if (SameFile(out.path, file.path)) {
                throw UsageError(named + file.what);
            }
        }
    }
    if (outputs[0].given && outputs[1].given && SameFile(o.outPath, *o.timelinePath)) {
        throw UsageError("--timeline " + *o.timelinePath + ": is also the --out file");
    }
}

// Why a run that ended normally delivered nothing, as far as the options
// tell.
std::string WhyNothing(const Options& o) {
    if (o.playbackRate && *o.playbackRate < 1) {
        return "--playback-rate " + Number(*o.playbackRate) +
               " asks for less than one frame per buffer";
    }
    if (o.bufferMs) {
        return "--buffer-ms " + std::to_string(*o.bufferMs) + " may hold less than one coded unit";
    }
    if (o.files.size() == 1) {
        return o.files[0] + " has no audio in the range played";
    }
    return "the session has no audio in the range played";
}

// "interrupted after 2.5 s" with what was kept.
std::string InterruptedLine(const RunResult& r, const COutputFile* pOut, const Options& o) {
    char text[64];
    std::snprintf(text, sizeof text, "interrupted after %.1f s", r.wallSeconds);
    std::string line = text;
    if (pOut != nullptr) {
        line += "; " + o.outPath + " holds the " + std::to_string(pOut->DataBytes()) +
                " bytes delivered until then";
    }
    return line;
}

} // namespace

int RunSession(const Options& o, std::ostream& out, std::ostream& err, const Console& console,
               RunResult* pRun) {
    RunResult scratch;
    RunResult& r = pRun != nullptr ? *pRun : scratch;
    // From here Ctrl-C stops the run instead of the process.
    CInterruptScope interrupt;
    EngineRef engine;
    std::unique_ptr<COutputFile> outFile, timelineFile;
    try {
        engine.p = BuildSession(o, [&err](const std::string& warning) {
            err << "kvplay: warning: " << warning << "\n";
        });
        // The outputs are created before the run, so that a path that cannot
        // be written is told before anything plays.
        CheckOutputs(o);
        if (o.sink == SinkKind::File) {
            outFile = std::make_unique<COutputFile>(o.outPath);
        }
        if (o.timelinePath) {
            timelineFile = std::make_unique<COutputFile>(*o.timelinePath);
        }
    } catch (const std::exception& e) {
        // UsageError, OutputError, KvRef::EngineError: one line each.
        r.exitCode = kExitBadInput;
        r.error = e.what();
        err << "kvplay: " << r.error << "\n";
        return r.exitCode;
    }

    if (!CInterruptScope::Interrupted()) {
        // COM for the length of one run.
        const CComApartmentScope com(COINIT_APARTMENTTHREADED);
        const ProgressOutput progress{err, console.bErrIsTerminal && !o.quiet, console.columns};
        r = o.pipeline == Pipeline::Mf ? RunMediaSource(o, engine.p, outFile.get(), progress)
                                       : RunGraph(o, engine.p, outFile.get(), progress);
    }
    if (CInterruptScope::Interrupted() && r.totals.bytes == 0) {
        // Nothing to keep: the outputs are discarded, older files kept.
        r.bInterrupted = true;
        r.exitCode = kExitInterrupted;
        r.error = "interrupted before anything was delivered";
        err << "kvplay: " << r.error << "\n";
        return r.exitCode;
    }
    if (r.exitCode == kExitGraphFailed) {
        // A track's file that fails to read while playing stops the graph
        // with the reader's E_FAIL; the engine kept which file and why.
        const std::string readError = engine.p->TakeReadError();
        if (!readError.empty()) {
            r.error += ": " + readError;
        }
    }
    if (r.exitCode == kExitOk && !r.bInterrupted && o.sink != SinkKind::Device &&
        r.totals.bytes == 0) {
        r.exitCode = kExitNothing;
        r.error = "the run delivered nothing: " + WhyNothing(o);
    }
    if (r.exitCode != kExitOk) {
        // The outputs' temporary files go with their objects: an older file
        // of each name is left as it was.
        err << "kvplay: " << r.error << "\n";
        return r.exitCode;
    }
    std::string written;
    try {
        // Every output complete before any target is replaced.
        if (outFile) {
            outFile->Close();
        }
        if (timelineFile) {
            WriteTimeline(o, r, *timelineFile);
        }
        if (outFile) {
            outFile->Commit();
            written = o.outPath;
        }
        if (timelineFile) {
            timelineFile->Commit();
        }
    } catch (const OutputError& e) {
        r.exitCode = kExitOutputFailed;
        r.error = e.what();
        err << "kvplay: " << r.error << "\n";
        return r.exitCode;
    }
    PrintSummary(out, r, written, o.timelinePath.value_or(""));
    if (r.bInterrupted) {
        err << "kvplay: " << InterruptedLine(r, outFile.get(), o) << "\n";
        r.exitCode = kExitInterrupted;
    }
    return r.exitCode;
}

int KvPlayMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               const Console& console) {
    Options o;
    try {
        o = ParseOptions(args);
        o.keys = console.bInIsTerminal && o.sink == SinkKind::Device;
        if (o.help) {
            out << UsageText();
            return kExitOk;
        }
        for (const std::optional<std::string>* generated : {&o.makeDss, &o.makeWma}) {
            if (*generated) {
                if (generated == &o.makeDss) {
                    WriteSyntheticDss(**generated);
                } else {
                    WriteSyntheticWma(**generated);
                }
                out << "written: " << **generated << "\n";
            }
        }
        if (o.makeDss || o.makeWma) {
            return kExitOk;
        }
    } catch (const std::exception& e) {
        err << "kvplay: " << e.what() << "\n";
        return kExitBadInput;
    }
    return RunSession(o, out, err, console);
}

} // namespace KvPlay
