// One run of the media source (KvTrksMf.dll) through Media Foundation, the
// --pipeline mf counterpart of RunGraph: the same options, the same output
// file writer, sample recorder, progress bar and RunResult, so that the
// summary and the file written come from the same code as the graph's.
//
// File and Null read the source with the source reader (synchronous, the
// source's own type, no decoder), as fast as the source delivers. The start
// is the reader's SetCurrentPosition, the stop IKvMediaSourceStop, the rate
// the source's IMFRateControl (MF_RATE_CONTROL_SERVICE). A piece's time
// stamps are the sample's time and time plus duration: media positions,
// not the filter's stamps; --timeline draws them so.
//
// Device plays through the media session into the audio renderer
// (MFCreateAudioRendererActivate), on the session's clock, from the start
// position; there is no transport (Ctrl-C ends the run) and kvplay sets no
// session rate (--rate is refused with --play before the run).
//
// Thread: kvplay's main thread, with COM initialised; Media Foundation is
// started and shut down by the run.
#pragma once

#include "kvplay/graph_run.h"

namespace KvPlay {

RunResult RunMediaSource(const Options& options, IKvTracks* pTracks, COutputFile* pOut,
                         const ProgressOutput& progress);

} // namespace KvPlay
