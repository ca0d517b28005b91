#include "kvplay.h"

#include <ostream>

#include "engine_error.h"
#include "graph_run.h"
#include "options.h"
#include "session.h"
#include "summary.h"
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
    if (o.sink == SinkKind::File) {
        try {
            WriteOutput(o, r);
            written = o.outPath;
        } catch (const KvRef::EngineError& e) {
            err << "kvplay: " << e.what() << "\n";
            return kExitBadInput;
        }
    }
    PrintSummary(out, r, written);
    return kExitOk;
}

} // namespace KvPlay
