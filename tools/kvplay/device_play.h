// The --play side of a run: the position as the renderer plays (the graph's
// clock), the wait for the device to play out after the end of stream, and
// the transport keys when stdin is a console.
//
// The DirectSound renderer sends EC_COMPLETE once it has handed the last data
// to the device, not once that data was heard (under Wine about 0.2 s
// before). Stopping the graph then cuts the end off, so Drain keeps the graph
// running until its position has reached the stop and then for the device's
// latency, kDeviceLatencyMs, bounded by kMaxDrainMs in all.
//
// Transport: space pauses and resumes, the left and right arrows seek 5 s
// back and forth, q stops. Positions are put on a 10 ms grid, clamped to the
// run's start and stop. A seek pauses the graph, sets the position and cues
// the renderer before running again, so that it lands on its frame and loses
// none after it. A resume runs the graph again as it was, so the audio goes
// on from the frame it stopped at. (Wine's renderer then drops the rest of
// the piece it was writing when paused, heard about a device latency later,
// up to the next piece. A seek on resume would not help: it flushes what the
// renderer holds, and neither the graph's position nor the renderer's is
// the frame heard: they lead it by 0.2 s and 0.15 s, not to the frame.) The
// graph's position cannot be trusted after a resume (Wine's counts the
// paused time, and more, as played), so from a resume until the next seek
// the transport counts the position itself: the position of the pause plus
// the real time played since at the seeking rate. Each action is logged with
// its position, for the summary.
//
// Threads: kvplay's main thread calls every method. The keys are read by a
// thread of their own blocked in ReadConsoleInputW (Wine's console hands
// input over to a pending read only); it queues them in KeyQueue, which it
// shares with the transport (its lock guards the queue), and ends on the
// wake-up record the destructor writes to the console.
#pragma once

#include <chrono>
#include <memory>
#include <string> // before the SDK headers, whose strsafe.h renames the C string functions
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "kvplay/progress.h"

namespace KvPlay {

constexpr DWORD kDeviceLatencyMs = 500;
constexpr DWORD kMaxDrainMs = 3000;

class CDeviceTransport {
public:
    // pGraphSeeking: the graph's own seeking (it flushes the renderer on a
    // seek). bKeys: read keys from the console on stdin, if it is one.
    // rate: the seeking rate, media time per real time.
    CDeviceTransport(IMediaControl* pControl, IMediaSeeking* pGraphSeeking, REFERENCE_TIME rtStart,
                     REFERENCE_TIME rtStop, double rate, bool bKeys);
    ~CDeviceTransport();
    CDeviceTransport(const CDeviceTransport&) = delete;
    CDeviceTransport& operator=(const CDeviceTransport&) = delete;

    // The media position played to: the graph's, until the first resume
    // after a pause; from then until the next seek, the position of the
    // pause advanced by the real time played since (see above).
    REFERENCE_TIME Position();
    // Acts on the keys pressed since the last call. False once q was pressed.
    bool HandleKeys();
    // After EC_COMPLETE: waits for the device to play out (see above).
    void Drain(CProgressBar& bar);
    const char* Note() const { return m_bPaused ? "paused" : ""; }
    // "pause at 1.23 s", "resume at 1.23 s", "seek to 6.20 s", "stop at 7.00 s".
    const std::vector<std::string>& Log() const { return m_log; }

    struct KeyQueue;

private:
    REFERENCE_TIME OnGrid(REFERENCE_TIME rt) const;
    // Sets the position (pausing first when running), logs what and the
    // target, and runs again, cued, when bRun.
    void Cue(REFERENCE_TIME rtTarget, bool bRun, const char* what);
    void Seek(REFERENCE_TIME rtDelta);

    IMediaControl* const m_pControl;
    IMediaSeeking* const m_pSeeking;
    const REFERENCE_TIME m_rtStart;
    const REFERENCE_TIME m_rtStop;
    const double m_rate;
    HANDLE m_hConsole = nullptr; // stdin when it is a console and keys are read
    DWORD m_dwOldMode = 0;
    std::shared_ptr<KeyQueue> m_pKeys;
    std::thread m_reader;
    bool m_bPaused = false;
    bool m_bCounting = false;        // resumed since the last seek: Position counts itself
    REFERENCE_TIME m_rtPausedAt = 0; // the position of the last pause (or seek)
    std::chrono::steady_clock::time_point m_resumed;
    std::vector<std::string> m_log;
};

} // namespace KvPlay
