// The opt-in trace: what the filter does, line by line, for a host developer
// whose graph misbehaves. Off by default.
//
// Switching it on (read when a filter is created while no filter lives):
//   the filter module KvTrksRd.dll has no switch: it reads no environment
//   variable or registry value and writes no log. The registering module,
//   the developer's, installs ReadSwitchFromSystem at load: the environment
//   variable KVTRKSRD_TRACE, or, when it is not set, the value Trace
//   (REG_SZ or REG_DWORD) under HKEY_CURRENT_USER\Software\Korvane\Tracks Reader.
//   Unset, empty, "0" or 0: off. "1" or another nonzero DWORD: on, lines go
//   to the debugger (OutputDebugString). Any other text: on, and the lines
//   are also appended to the file it names.
// Once on, the trace stays on until the last filter of the process is
// released; every filter's lines carry its address.
//
// Cost: KV_TRACE tests one relaxed flag before it evaluates its arguments;
// off, that is all it does. On, the calling thread formats the line into a
// stack buffer and copies it into a bounded queue under a lock that is held
// for the copy only; a writer thread of its own hands the lines to
// OutputDebugString and the file. When the queue is full (a slow file or a
// slow debugger), the line is dropped and counted, and the writer reports
// the count before its next line: no thread that traces waits for I/O. The
// last filter's release waits for the writer to finish the queued lines.
//
// Never traced: the password, and audio or coded data.
//
// Lock map
//   Order: the life lock (Attach, Detach) before the queue lock. Neither is
//   ever held while a filter or stream lock is taken, nor the other way
//   round except that a trace line may be written under those locks (the
//   queue lock is a leaf).
//   g_nTraceOn   written under the queue lock, read without it (relaxed): a
//                line traced just as the trace stops is dropped by the
//                queue, which checks again under its lock.
// Threads: KV_TRACE from any thread; Attach and Detach from the threads
// that create and release filters.
#pragma once

#include "trace/trace_format.h"
#include "platform/platform.h"
#include "platform/relaxed.h"

#include <cstddef>

namespace Kv {
namespace Trace {

extern int g_nTraceOn;

inline bool On() {
    return RelaxedLoad(g_nTraceOn) != 0;
}

// Formats one line (trace_format.h) and queues it.
void WriteArgs(const char* pszFormat, const TraceArg* pArgs, size_t cArgs);

template <class... A> void Write(const char* pszFormat, const A&... args) {
    const TraceArg argv[] = {TraceArg(args)..., TraceArg(0)};
    WriteArgs(pszFormat, argv, sizeof...(A));
}

// Writes the switch's text into pszText[cb] (empty: off). Without a reader
// the trace is off. Call while no filter lives.
typedef void (*SwitchReader)(char* pszText, DWORD cb);
void SetSwitchReader(SwitchReader pfnRead);
// The environment variable, else the registry value (trace_switch.cpp).
void ReadSwitchFromSystem(char* pszText, DWORD cb);

// A filter was made: reads the settings if no filter lives, starts the
// trace when they say so, and traces the creation.
void Attach(const void* pFilter);
// A filter is gone: traces it, and when it was the last one stops the trace
// (the writer finishes the queued lines first).
void Detach(const void* pFilter);

// Tests only: lines go to pfnSink on the writer thread instead of the
// debugger and the file, and the trace starts as if switched on ("1");
// nullptr restores the settings. Call while no filter lives.
typedef void (*Sink)(const char* pszLine, size_t cchLine);
void SetSinkForTesting(Sink pfnSink);
// Lines the queue holds before it drops.
const size_t kQueueLines = 256;
// Longest line, its terminator included; longer ones are cut.
const size_t kLineBytes = 256;

} // namespace Trace
} // namespace Kv

// One trace line: KV_TRACE("SetTracks({}) {}", pUnk, Kv::TraceHr{hr});
#define KV_TRACE(...) (Kv::Trace::On() ? Kv::Trace::Write(__VA_ARGS__) : void())
