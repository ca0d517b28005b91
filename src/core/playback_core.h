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
// members with its stream lock as written beside each (the pin's
// m_csStream; the media stream's serial work queue, on which alone they are
// touched); the relaxed members are the host's setters' and may be written
// from any thread.
//
// Threads: the front end's. Every engine call is made by the method that
// names it here, on the thread the front end calls it from.
#pragma once

#include "audio/wave_format.h"
#include "core/math/fill_math.h"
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
    REFERENCE_TIME rtDuration; // the source's length as setup measured it
    double dRate;              // the stamps are divided by it (StampRate)
};

class CPlaybackCore {
public:
    CPlaybackCore() = default;
    ~CPlaybackCore() { ReleaseAllEntries(); }
    CPlaybackCore(const CPlaybackCore&) = delete;
    CPlaybackCore& operator=(const CPlaybackCore&) = delete;

protected:
    // Setup. pOwner names the front end in the trace.
    // Stops, releases and frees every entry, then empties the table.
    void ReleaseAllEntries();
    // One entry for the tracks object, with its own reference, id, channels
    // and data format (32 bits: float, else PCM). Raised: GetTrackId,
    // GetChannelCount, and VFW_E_INVALIDMEDIATYPE when no record holds the
    // format. E_OUTOFMEMORY when the table cannot grow (the table stays
    // empty).
    HRESULT AddSourceEntry(IKvTracks* pTracks, int bits, int rate, const void* pOwner);
    // The counted channels (m_wMaxTrackChannels) and the engine's mix
    // (m_wfxMix): every entry when countAll, else only audible ones (a
    // failing state query leaves a track out). VFW_E_INVALIDMEDIATYPE, the
    // mix left as it was, when no record holds it.
    HRESULT CountTracks(bool countAll, int bits, DWORD samplesPerSec, const void* pOwner);
    // m_wfxOut from m_wfxMix and the channel choice, traced;
    // VFW_E_INVALIDMEDIATYPE, the output left as it was, when no record
    // holds it.
    HRESULT ChooseOutputFormat(const void* pOwner);
    // A passed-through source of DSS or WMA data (by its extension).
    bool IsDssPassThrough() const;
    bool IsWmaPassThrough() const;

    // Start of play, in this order. The play range in frames of the first
    // entry's rate, for a run from position m_rtPosition: PlayFromPosition
    // from there to the end (the result is true); else PlaySelection's
    // non-empty selection; else the union of the included tracks' extents
    // (none: 0 to the end). Raised: GetTracks and the selection query.
    bool ChoosePlayRange(IKvTracksReader* pControl, CRange& range);
    // Where the stop is counted from: the seek start for a run from the
    // position, else the range's own beginning (m_rtCutPosition).
    void StartCutAt(bool bFromPosition, REFERENCE_TIME rtStart);
    // Each entry's new work buffer (WorkBufferBytes for a sample of
    // sampleFrames output frames), its reader (made and numbered if it has
    // none), range, option and start. Every failure is raised.
    void StartEntries(IKvTracksReader* pControl, const CRange& range, uint32_t codedSampleSize,
                      uint64_t sampleFrames);

    // Fill. One sample:
    //  1. DSS pass-through with the stop request up: the idle answer, S_FALSE
    //     with no data, every answer after the first one 5 ms late;
    //  2. a failed start of play: its code; an entry without reader, work
    //     buffer or started reader otherwise (a fill after the end-of-data
    //     teardown): E_UNEXPECTED;
    //  3. otherwise FillFromReaders: read, cut at the stop, copy, stamp; a
    //     fill that ends without data silences the whole sample, and its
    //     end of data (S_FALSE) stops and releases every reader (the sources
    //     and work buffers stay for the next start of play).
    HRESULT Fill(IFillTarget& target, const FillBounds& bounds);
    // End of data: every reader is stopped, started or not, and released.
    void TearDownReaders();
    // A call into the engine while playing (call() returns its HRESULT),
    // made inside the engine guard and passed through as EngineResult does:
    // a foreign exception becomes E_FAIL. A failure's trace line also says
    // where the run stands: the stream time, the frame position
    // (m_llCutFrame) and the reader's serial. Defined beside its callers.
    template <class Call>
    HRESULT RunEngineResult(Call call, const char* pszCall, const TrackEntry& entry) const;

    // Guarded by the front end's stream lock. The table and the source's
    // picture are rebuilt only while no run uses them, so a front end's
    // delivery reads m_bPassThrough, m_szExtension and m_wfxOut without it.
    std::vector<TrackEntry> m_Tracks;
    CWaveFormatEx m_wfxMix;         // the engine's mix: every counted track's channels
    CWaveFormatExtensible m_wfxOut; // the uncompressed output format
    BOOL m_bWidestTrackChannels = FALSE;
    WORD m_wMaxTrackChannels = 0; // the widest counted track's channels
    DWORD m_dwReadersMade = 0;    // readers made so far, for their serials
    char m_szExtension[6] = {};   // the coded source's extension, terminated
    BOOL m_bPassThrough = FALSE;
    int m_nReaderMode = KV_READER_MODE_PCM;
    BOOL m_bLastBuffer = FALSE; // the read that ends at the stop is asked for
    REFERENCE_TIME m_rtSampleDuration = 0;
    BOOL m_bDiscontinuity = TRUE; // the next sample is marked a discontinuity

    // Written by the filling thread, and by a seek while no fill runs, with
    // whole (relaxed) stores; a position query reads m_rtPosition under the
    // stream lock with RelaxedLoad.
    REFERENCE_TIME m_rtStreamTime = 0; // the next sample's time before the seeking rate
    REFERENCE_TIME m_rtPosition = 0;   // the next sample's media position

    // Relaxed atomic: single 32-bit values that host threads store without
    // a lock (RelaxedLoad / RelaxedStore).
    float m_fRate = 1.0f; // playback rate; the fill reads it
    BOOL m_bStopRequested = FALSE;
    BOOL m_bHoldPosition = FALSE; // while set, the fill does not advance the position

    // Filling thread only (the start of play and the fill, under the stream
    // lock): where the run's next sample lies on the timeline the stop is
    // measured on. A run from the seek position counts from it (the seek
    // start, or 0 for a start before the source); a run of the range
    // PlaySelection or the tracks choose (PlayFromPosition 0) counts from
    // that range's beginning, 0, whatever the seek start, which only the
    // position query (m_rtPosition) reports. Coded pass-through measures the
    // stop in time from m_rtCutPosition (100 ns); uncompressed output counts
    // whole output frames from m_llCutFrame to the stop's frame. Both advance
    // with the positions, held with them.
    REFERENCE_TIME m_rtCutPosition = 0;
    int64_t m_llCutFrame = 0;
    // The stop's frame, measured again only when the stop, the output rate
    // or the end mark changes.
    FillMath::StopFrameMemo m_stopFrame;

    // Filling thread only.
    // Fills answered in the DSS stop state; stored whole (RelaxedStore) so
    // that it can be watched.
    int m_cStoppedFills = 0;
    // The result of the last start of play (written and read under the
    // stream lock): a fill after a failed one fails with it.
    HRESULT m_hrStartPlay = S_OK;
    // The seeking rate the last fill's stamps were divided by: the pieces of
    // a split sample are stamped with it.
    double m_dStampRate = 1.0;
    // The last fill answered in the DSS stop state: a front end tells that
    // idle answer from end of data by it, not by a data length.
    bool m_bIdleFill = false;

    // The entry's new reader gets the next serial (StartEntries, and a
    // codec profile's new reader).
    void NumberReader(TrackEntry& entry);

private:
    HRESULT FillFromReaders(IFillTarget& target, const FillBounds& bounds);
};

} // namespace Kv
