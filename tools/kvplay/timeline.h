// kvplay --timeline: a picture of one run as an SVG document. Over the
// media position of each delivered sample (its byte offset in the output
// divided by the byte rate, or the offset itself when the rate is unknown)
// it draws the sample's start and stop time stamps as a line, the
// discontinuities, the flushes and the end of stream as vertical marks, and
// above them a waveform overview of the output (the delivered bytes per
// sample for coded pass-through).
//
// Pure code: the run is described by plain values, so the picture is built
// and tested without COM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kvplay/waveform_overview.h"

namespace KvPlay {

struct TimelinePiece {
    int64_t rtStart = 0; // 100 ns units, as stamped
    int64_t rtStop = 0;
    bool bHasTime = false;
    bool bDiscontinuity = false;
    bool bSyncPoint = false;
    int64_t cbData = 0;
};

struct TimelineRun {
    std::string title; // the output's media type, say
    // In delivery order; the byte offset of each is the sum of the sizes
    // before it.
    std::vector<TimelinePiece> pieces;
    double bytesPerSecond = 0;    // 0: not known; the position axis counts bytes
    double mediaStartSeconds = 0; // the media position of the first byte
    bool bEndOfStream = false;
    // Flushes, as bytes delivered before each; drawn only when the sink
    // could see them (the Sample Grabber cannot).
    bool bFlushesSeen = false;
    std::vector<int64_t> flushOffsetsBytes;
    // The uncompressed output's levels; null for coded output, which shows
    // the bytes per sample instead.
    const WaveformOverview* pOverview = nullptr;
};

// The whole document, starting "<svg". Elements that tests and readers may
// look for carry classes: "piece" (one line per delivered sample),
// "discontinuity", "flush", "end-of-stream", "waveform" or "bytes", "axis",
// "legend".
std::string BuildTimelineSvg(const TimelineRun& run);

} // namespace KvPlay
