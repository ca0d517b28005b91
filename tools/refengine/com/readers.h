// The readers the engine hands the filter, one per IKvTracks::CreateReader.
#pragma once

#include <memory>

#include "refengine/core/coded_stream.h"
#include "platform/platform.h"

#include <KvTrksRd/KvTrksRd.h>

class CKvRefEngine;

// Reads the engine's mixed PCM output. The reader keeps a counted reference
// to the engine, so the two may be released in either order.
HRESULT CreatePcmReader(CKvRefEngine* pEngine, IKvAudioReader** ppReader);

// Hands out the coded units of source and its coded media type.
HRESULT CreateCodedReader(std::shared_ptr<const KvRef::CodedStream> source,
                          IKvAudioReader** ppReader);
