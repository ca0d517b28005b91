// One run of the filter in a DirectShow graph, in steps (graph_run.cpp):
// the source (the graph manager and the filter with the engine and the
// options' properties), the file sink or the device sink, the seek, then the
// run and the wait for its end, and the stop.
//
// Sinks: File and Null connect the pin directly (no converter) to the Sample
// Grabber and a Null Renderer, with no reference clock, so the graph runs as
// fast as it can; Device lets the graph connect the pin to the DirectSound
// renderer and runs on its clock.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "kvplay/options.h"
#include "platform/platform.h"
#include "kvplay/sample_recorder.h"

#include <KvTrksRd/KvTrksRd.h>

namespace KvPlay {

// Exit codes. kExitNothing: the run delivered nothing; kExitOutputFailed: the
// output could not be written (or recorded).
enum ExitCode {
    kExitOk = 0,
    kExitBadInput = 1,
    kExitGraphFailed = 2,
    kExitNoDevice = 3,
    kExitNothing = 4,
    kExitOutputFailed = 5,
    kExitInterrupted = 130 // Ctrl-C, as shells report a process ended by it
};

struct RunResult {
    int exitCode = kExitOk;
    std::string error; // one line when exitCode is not kExitOk

    std::vector<uint8_t> formatBlock; // the pin's format block (WAVEFORMATEX...)
    GUID subtype = GUID_NULL;
    bool bUncompressed = false; // PCM or IEEE float, plain or extensible
    REFERENCE_TIME rtDuration = 0;

    bool bCounted = true; // false for the device, whose samples kvplay does not see
    PieceTotals totals;
    std::vector<Piece> pieces; // File sink or --timeline only, bounded (sample_recorder.h)
    // Uncompressed output with --timeline only.
    std::shared_ptr<const WaveformOverview> overview;
    bool bEndOfStream = false;
    bool bStoppedByUser = false;        // q on the --play transport
    bool bInterrupted = false;          // Ctrl-C (interrupt.h): stopped, not failed
    std::vector<std::string> transport; // what the --play transport did
    double wallSeconds = 0;
};

// How the progress bar is drawn: on progress when bShow; columns gives the
// terminal's width (0 or empty: not known).
struct ProgressOutput {
    std::ostream& out;
    bool bShow = false;
    std::function<int()> columns;
};

// What both pipelines share. ApplyReaderProperties: the options' properties
// on the filter's or the media source's IKvTracksReader; empty, or one line
// naming the option that was refused. BeginWavOutput: the WAV header of an
// uncompressed run's output from result.formatBlock (a plain PCM block as
// the customary 16-byte fmt chunk); nothing for a coded run. Throws
// OutputError.
// PcmFormatOf: an uncompressed run's format, as the waveform overview reads
// it. FinishRunResult: what the recorder saw, and the run's wall time since
// wallStart, into result.
std::string ApplyReaderProperties(IKvTracksReader* pReader, const Options& options);
KvRef::PcmFormat PcmFormatOf(const RunResult& result);
void BeginWavOutput(COutputFile* pOut, const RunResult& result, const Options& options);
void FinishRunResult(CSampleRecorder& recorder, std::chrono::steady_clock::time_point wallStart,
                     RunResult& result);

// pOut: the File sink's output, created by the caller, which closes it after
// the run (null for the other sinks).
RunResult RunGraph(const Options& options, IKvTracks* pTracks, COutputFile* pOut,
                   const ProgressOutput& progress);

} // namespace KvPlay
