// CBenchPlayer: the reader filter on a CBenchEngine, its pin connected to a
// CBenchSink through the frame and the platform's memory allocator, played
// natively as fast as it can (no clock, nothing downstream but counting).
//
// Use from one thread: construct (connects), PlayOnce() as often as wanted,
// or Start(), Seek()... and Stop(); the destructor disconnects and releases
// everything. COM must be initialised on the calling thread.
#pragma once

#include "native/null_sink.h"
#include "support/bench_engine.h"

#include <cstdint>

class CKvTracksReader;

struct PlayResult {
    double seconds = 0; // from the start of the run to its end of stream
    uint64_t pieces = 0;
    uint64_t bytes = 0;
    bool bComplete = false;
};

class CBenchPlayer {
public:
    // bufferMs 0: the filter's default buffer duration.
    CBenchPlayer(const BenchFormat& format, DWORD bufferMs);
    ~CBenchPlayer();
    CBenchPlayer(const CBenchPlayer&) = delete;
    CBenchPlayer& operator=(const CBenchPlayer&) = delete;

    bool Connected() const { return m_bConnected; }
    CBenchSink* Sink() const { return m_pSink; }

    // One run from the start position to the end of stream.
    PlayResult PlayOnce(DWORD dwTimeoutMs = 600000);

    // Playing without waiting for the end, for seeking.
    bool Start();
    // SetPositions to rtStart (stop unchanged) on the pin's IMediaSeeking.
    HRESULT Seek(REFERENCE_TIME rtStart);
    void Stop();

private:
    CBenchEngine* m_pEngine = nullptr;
    CKvTracksReader* m_pFilter = nullptr;
    CBenchSink* m_pSink = nullptr;
    bool m_bConnected = false;
};
