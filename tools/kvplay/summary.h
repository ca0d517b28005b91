// The report at the end of a run: the media type the pin offered, what was
// delivered, the first and last time stamps, end of stream and wall time.
#pragma once

#include <iosfwd>
#include <string>

#include "kvplay/graph_run.h"

namespace KvPlay {

// "PCM 16-bit 2 ch 44100 Hz", "IEEE float 32-bit 2 ch 44100 Hz
// (extensible, mask 0x3)", or "coded, format tag 0xFFFF, 1 ch 8000 Hz".
std::string DescribeMediaType(const RunResult& result);

// written, timeline: the files written, empty for none.
void PrintSummary(std::ostream& out, const RunResult& result, const std::string& written,
                  const std::string& timeline = std::string());

} // namespace KvPlay
