#include "kvplay.h"

#include <ostream>

#include "byte_order.h"
#include "engine_error.h"
#include "graph_run.h"
#include "options.h"
#include "session.h"
#include "summary.h"
#include "timeline.h"
#include "wav_file.h"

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

// The delivered bytes as a file: a WAV file with the pin's exact format for
// uncompressed output, the coded bytes as they came for pass-through.
void WriteOutput(const Options& o, const RunResult& r) {
    if (!r.bUncompressed) {
        KvRef::WriteFileBytes(o.outPath, r.data);
        return;
    }
    // A plain PCM block is written as the customary 16-byte fmt chunk.
    bool plainPcm = r.formatBlock[0] == 1 && r.formatBlock[1] == 0;
    size_t cbFormat = plainPcm ? 16 : r.formatBlock.size();
    KvRef::WriteFileBytes(o.outPath, KvRef::BuildWavFromFormatBlock(r.formatBlock.data(), cbFormat,
                                                                    r.data.data(), r.data.size()));
}

// The run as the timeline draws it. Positions come from the delivered bytes
// over the format's byte rate, counted from the seek start; the Sample
// Grabber sees no flushes.
void WriteTimeline(const Options& o, const RunResult& r) {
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
    KvRef::WriteFileBytes(o.timelinePath, std::vector<uint8_t>(svg.begin(), svg.end()));
}

} // namespace

int KvPlayMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
               bool bErrIsTerminal) {
    Options o;
    CKvRefEngine* engine = nullptr;
    try {
        o = ParseOptions(args);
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
        engine = BuildSession(o);
    } catch (const KvRef::EngineError& e) {
        err << "kvplay: " << e.what() << "\n";
        return kExitBadInput;
    } catch (const std::exception& e) {
        err << "kvplay: " << e.what() << "\n";
        return kExitBadInput;
    }

    RunResult r;
    {
        CComApartment com;
        r = RunGraph(o, engine, err, bErrIsTerminal && !o.quiet);
    }
    engine->Release();
    if (r.exitCode != kExitOk) {
        err << "kvplay: " << r.error << "\n";
        return r.exitCode;
    }
    std::string written;
    try {
        if (o.sink == SinkKind::File) {
            WriteOutput(o, r);
            written = o.outPath;
        }
        if (!o.timelinePath.empty()) {
            WriteTimeline(o, r);
        }
    } catch (const KvRef::EngineError& e) {
        err << "kvplay: " << e.what() << "\n";
        return kExitBadInput;
    }
    PrintSummary(out, r, written, o.timelinePath);
    return kExitOk;
}

} // namespace KvPlay
