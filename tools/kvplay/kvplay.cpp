#include "kvplay.h"

#include <memory>
#include <ostream>

#include "refengine/core/byte_order.h"
#include "refengine/core/engine_error.h"
#include "graph_run.h"
#include "options.h"
#include "output_file.h"
#include "session.h"
#include "summary.h"
#include "timeline.h"

namespace KvPlay {
namespace {

// COM for the length of one run.
class CComApartment {
public:
    CComApartment() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~CComApartment() {
        if (SUCCEEDED(m_hr)) {
            CoUninitialize();
        }
    }

private:
    HRESULT m_hr;
};

// The run as the timeline draws it. Positions come from the delivered bytes
// over the format's byte rate, counted from the seek start; the Sample
// Grabber sees no flushes.
void WriteTimeline(const Options& o, const RunResult& r, COutputFile& file) {
    TimelineRun run;
    run.title = DescribeMediaType(r);
    run.bytesPerSecond = r.formatBlock.size() >= 18 ? KvRef::LoadLe32(r.formatBlock.data() + 8) : 0;
    run.mediaStartSeconds = o.startSeconds >= 0 ? o.startSeconds : 0;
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
    file.Finish();
}

// An output that is one of the input tracks would be overwritten while the
// track plays from it (tracks are read as they play), or the two outputs
// would overwrite each other.
void CheckOutputsSpareInputs(const Options& o) {
    const struct {
        bool given;
        const char* option;
        const std::string& path;
    } outputs[] = {{o.sink == SinkKind::File, "--out", o.outPath},
                   {!o.timelinePath.empty(), "--timeline", o.timelinePath}};
    for (const auto& out : outputs) {
        if (!out.given) {
            continue;
        }
        for (const std::string& in : o.files) {
            if (SameFile(out.path, in)) {
                throw KvRef::EngineError(std::string(out.option) + " " + out.path +
                                         ": is the input track " + in +
                                         " (it would be overwritten while it plays)");
            }
        }
    }
    if (outputs[0].given && outputs[1].given &&
        (o.outPath == o.timelinePath || SameFile(o.outPath, o.timelinePath))) {
        throw KvRef::EngineError("--timeline " + o.timelinePath + ": is also the --out file");
    }
}

// Why a run that ended normally delivered nothing, as far as the options
// tell.
std::string WhyNothing(const Options& o) {
    if (o.playbackRateSet && o.playbackRate < 1) {
        return "--playback-rate " + Number(o.playbackRate) +
               " asks for less than one frame per buffer";
    }
    if (o.bufferMs >= 0) {
        return "--buffer-ms " + std::to_string(o.bufferMs) + " may hold less than one coded unit";
    }
    if (o.files.size() == 1) {
        return o.files[0] + " has no audio in the range played";
    }
    return "the session has no audio in the range played";
}

} // namespace

int KvPlayMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool bErrIsTerminal, bool bInIsTerminal) {
    Options o;
    CKvRefEngine* engine = nullptr;
    try {
        o = ParseOptions(args);
        o.keys = bInIsTerminal && o.sink == SinkKind::Device;
        if (o.help) {
            out << UsageText();
            return kExitOk;
        }
        if (!o.makeDss.empty() || !o.makeWma.empty()) {
            if (!o.makeDss.empty()) {
                WriteSyntheticDss(o.makeDss);
                out << "written: " << o.makeDss << "\n";
            }
            if (!o.makeWma.empty()) {
                WriteSyntheticWma(o.makeWma);
                out << "written: " << o.makeWma << "\n";
            }
            return kExitOk;
        }
        engine = BuildSession(o, [&err](const std::string& warning) {
            err << "kvplay: warning: " << warning << "\n";
        });
    } catch (const KvRef::EngineError& e) {
        err << "kvplay: " << e.what() << "\n";
        return kExitBadInput;
    } catch (const std::exception& e) {
        err << "kvplay: " << e.what() << "\n";
        return kExitBadInput;
    }

    // The outputs are created before the run, so that a path that cannot
    // be written is told before anything plays.
    std::unique_ptr<COutputFile> outFile, timelineFile;
    try {
        CheckOutputsSpareInputs(o);
        if (o.sink == SinkKind::File) {
            outFile = std::make_unique<COutputFile>(o.outPath);
        }
        if (!o.timelinePath.empty()) {
            timelineFile = std::make_unique<COutputFile>(o.timelinePath);
        }
    } catch (const KvRef::EngineError& e) {
        engine->Release();
        err << "kvplay: " << e.what() << "\n";
        return kExitBadInput;
    }

    RunResult r;
    {
        CComApartment com;
        r = RunGraph(o, engine, outFile.get(), err, bErrIsTerminal && !o.quiet);
    }
    if (r.exitCode == kExitGraphFailed) {
        // A track's file that fails to read while playing stops the graph
        // with the reader's E_FAIL; the engine kept which file and why.
        const std::string readError = engine->TakeReadError();
        if (!readError.empty()) {
            r.error += ": " + readError;
        }
    }
    engine->Release();
    if (r.exitCode == kExitOk && o.sink != SinkKind::Device && r.totals.bytes == 0) {
        r.exitCode = kExitNothing;
        r.error = "the run delivered nothing: " + WhyNothing(o);
    }
    if (r.exitCode != kExitOk) {
        if (outFile && !outFile->Failed()) {
            // What was delivered before the failure stays a readable file;
            // the run is still reported as failed.
            try {
                outFile->Finish();
            } catch (const KvRef::EngineError&) {
            }
        }
        err << "kvplay: " << r.error << "\n";
        return r.exitCode;
    }
    std::string written;
    try {
        if (outFile) {
            outFile->Finish();
            written = o.outPath;
        }
        if (timelineFile) {
            WriteTimeline(o, r, *timelineFile);
        }
    } catch (const KvRef::EngineError& e) {
        err << "kvplay: " << e.what() << "\n";
        return kExitOutputFailed;
    }
    PrintSummary(out, r, written, o.timelinePath);
    return kExitOk;
}

} // namespace KvPlay
