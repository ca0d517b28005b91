// CPlaybackCore: the playback that the DirectShow pin and the Media
// Foundation stream share: the track table, the picture of the source that
// setup builds (the engine's format, the output format, the pass-through
// kind), the start of play (the play range, the entries' work buffers and
// readers) and the fill (the reads, the cut at the stop position, the DSS
// trim, silence, durations and stamps, the positions). It knows the track
// engine's interfaces and neither pipeline's objects: a fill writes into an
// IFillTarget that the front end lays over its own sample.
//
// Locks: none of its own. A front end derives from it and guards these
// members with its stream lock as written beside each (the pin's m_csStream,
// the media stream's worker rule); the relaxed members are the host's
// setters' and may be written from any thread.
//
// Threads: the front end's. Every engine call is made by the method that
// names it here, on the thread the front end calls it from.
#pragma once

#include "audio/wave_format.h"
#include "core/track_entry.h"
#include "engine/engine.h"

#include <vector>

namespace Kv {

// A front end's sample as the fill sees it. The fill asks for the buffer
// first and its size second, writes bytes only within that size, then sets
// the length, the times and the marks in this order; a failure of any
// setter is raised and ends the fill there, with no position advanced.
class IFillTarget {
public:
    virtual BYTE* Buffer() = 0;
    virtual DWORD BufferSize() = 0;
    virtual HRESULT SetDataLength(DWORD cbData) = 0;
    virtual HRESULT SetTimes(REFERENCE_TIME rtStart, REFERENCE_TIME rtStop) = 0;
    virtual HRESULT SetSyncPoint(bool bSyncPoint) = 0;
    // Called only for a sample that is one.
    virtual HRESULT SetDiscontinuity() = 0;

protected:
    ~IFillTarget() = default;
};

// The seeking values a fill reads, taken by the front end under its lock.
struct FillBounds {
    REFERENCE_TIME rtStop;     // 0: no stop bound
    REFERENCE_TIME rtDuration; // the source's length
    double dRate;              // the stamps are divided by it (StampRate)
};

class CPlaybackCore {
public:
    CPlaybackCore() = default;
    ~CPlaybackCore() { ReleaseAllEntries(); }
    CPlaybackCore(const CPlaybackCore&) = delete;
    CPlaybackCore& operator=(const CPlaybackCore&) = delete;

protected:
    // Setup. Stops, releases and frees every entry, then empties the table.
    void ReleaseAllEntries();
    // One entry for the tracks object, with its own reference, id, channels
    // and data format (32 bits: float, else PCM). Raised: GetTrackId and
    // GetChannelCount. E_OUTOFMEMORY when the table cannot grow (the table
    // stays empty).
    HRESULT AddSourceEntry(IKvTracks* pTracks, int bits, int rate);
    // The counted channels and the engine's mix: every entry when countAll,
    // else only audible ones (a failing state query leaves a track out).
    void CountTracks(bool countAll, int bits, DWORD samplesPerSec);
    // m_wfxOut from m_wfxMix and the channel choice; reports what it chose.
    void ChooseOutputFormat();
    // A passed-through source of DSS or WMA data (by its extension).
    bool IsDssPassThrough() const;
    bool IsWmaPassThrough() const;

    // Start of play. The play range in frames of the first entry's rate, for
    // a run from position m_rtPosition: PlayFromPosition from there to the
    // end; else PlaySelection's non-empty selection; else the union of the
    // included tracks' extents (none: 0 to the end). Raised: GetTracks and
    // the selection query.
    void ChoosePlayRange(IKvTracksReader* pControl, CRange& range);
    // Each entry's new work buffer (WorkBufferBytes for a sample of
    // sampleFrames output frames), its reader (made if it has none), range,
    // option and start. Every failure is raised.
    void StartEntries(IKvTracksReader* pControl, const CRange& range, uint32_t codedSampleSize,
                      uint64_t sampleFrames);
    // The frames a negotiated sample of cbSample bytes holds in the output
    // format (0 when unknown).
    uint64_t SampleFramesOf(LONG cbSample) const;

    // Fill. One sample:
    //  1. DSS pass-through with the stop request up: the idle answer, S_FALSE
    //     with no data, every answer after the first one 5 ms late;
    //  2. an entry without reader or work buffer (a failed start of play):
    //     the start's failure, or E_UNEXPECTED;
    //  3. otherwise the reads (FillFromReaders); a fill that ends without
    //     data silences the whole sample, and its end of data (S_FALSE)
    //     stops and releases every reader.
    HRESULT Fill(IFillTarget& target, const FillBounds& bounds);
    // End of data: every reader is stopped and released.
    void TearDownReaders();

    // Guarded by the front end's stream lock. The table, the formats and
    // the pass-through kind change only by setup, while no run uses them.
    std::vector<TrackEntry> m_Tracks;
    CWaveFormatEx m_wfxMix;         // the engine's mix: every counted track's channels
    CWaveFormatExtensible m_wfxOut; // the uncompressed output format
    BOOL m_bWidestTrackChannels = FALSE;
    WORD m_wMaxTrackChannels = 0; // the widest counted track's channels
    char m_szExtension[6] = {};   // the coded source's extension, terminated
    BOOL m_bPassThrough = FALSE;
    int m_nReaderMode = KV_READER_MODE_PCM;
    BOOL m_bLastBuffer = FALSE; // the read that ends at the stop is asked for
    REFERENCE_TIME m_rtSampleDuration = 0;
    BOOL m_bDiscontinuity = TRUE; // the next sample is marked a discontinuity
    // The result of the last start of play: a fill whose entry lacks a
    // reader or a work buffer fails with it, or with E_UNEXPECTED.
    HRESULT m_hrStartPlay = S_OK;
    // The seeking rate the last fill's stamps were divided by.
    double m_dStampRate = 1.0;
    // The last fill was the DSS stop state's idle answer.
    bool m_bIdleFill = false;

    // Written by the filling thread (and by a seek while no fill runs) with
    // whole (relaxed) stores, so that a position query may read them.
    REFERENCE_TIME m_rtStreamTime = 0; // the next sample's time before the seeking rate
    REFERENCE_TIME m_rtPosition = 0;   // the next sample's media position

    // Relaxed atomic: single 32-bit values that host threads store without
    // a lock (RelaxedLoad / RelaxedStore).
    float m_fRate = 1.0f; // playback rate; the fill reads it
    BOOL m_bStopRequested = FALSE;
    BOOL m_bHoldPosition = FALSE; // while set, the fill does not advance the position
    // Fills answered in the DSS stop state (written by the filling thread).
    int m_cStoppedFills = 0;

private:
    HRESULT FillFromReaders(IFillTarget& target, const FillBounds& bounds);
};

} // namespace Kv
