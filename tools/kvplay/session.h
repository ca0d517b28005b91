// The reference engine's session for one kvplay run, and the synthetic
// files kvplay can write for tests and demonstrations.
#pragma once

#include <string>

#include "refengine/core/engine_error.h"
#include "kvplay/options.h"
#include "refengine/com/ref_engine.h"

namespace KvPlay {

// A new engine (one reference for the caller) holding the files of options
// (or the demo session), with its mutes, offsets, layout and selection.
// Throws KvRef::EngineError for a file or track it cannot take, and
// UsageError for options that do not fit the session or would play nothing
// in it. The files' warnings go to warn.
CKvRefEngine* BuildSession(const Options& options, const KvRef::WarningSink& warn = {});

// About three seconds of synthetic coded data.
void WriteSyntheticDss(const std::string& path);
void WriteSyntheticWma(const std::string& path);

} // namespace KvPlay
