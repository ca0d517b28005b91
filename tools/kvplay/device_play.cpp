#include "kvplay/device_play.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "kvplay/time_units.h"

namespace KvPlay {
namespace {

constexpr REFERENCE_TIME kSeekStep = 50000000; // 5 s
constexpr REFERENCE_TIME kSeekGrid = 100000;   // 10 ms: whole frames at the usual rates
constexpr DWORD kCueMs = 5000;                 // the longest wait for the renderer to cue

std::string At(const char* what, REFERENCE_TIME rt) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %.2f s", what, UnitsToSeconds(rt));
    return text;
}

} // namespace

struct CDeviceTransport::KeyQueue {
    struct Key {
        WORD vk;
        wchar_t ch;
    };
    std::mutex lock;
    std::vector<Key> keys; // guarded by lock
    // Atomic because the reader tests it without taking the lock.
    std::atomic<bool> bQuit{false};
};

CDeviceTransport::CDeviceTransport(IMediaControl* pControl, IMediaSeeking* pGraphSeeking,
                                   REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, double rate,
                                   bool bKeys)
    : m_pControl(pControl), m_pSeeking(pGraphSeeking), m_rtStart(rtStart), m_rtStop(rtStop),
      m_rate(rate) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (bKeys && h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
        // Keys one at a time, not echoed.
        m_hConsole = h;
        m_dwOldMode = mode;
        SetConsoleMode(h, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
        FlushConsoleInputBuffer(h);
        m_pKeys = std::make_shared<KeyQueue>();
        m_reader = std::thread([h, keys = m_pKeys] {
            INPUT_RECORD rec;
            DWORD read = 0;
            while (!keys->bQuit && ReadConsoleInputW(h, &rec, 1, &read)) {
                if (read == 1 && rec.EventType == KEY_EVENT && rec.Event.KeyEvent.bKeyDown) {
                    std::lock_guard<std::mutex> lock(keys->lock);
                    keys->keys.push_back(
                        {rec.Event.KeyEvent.wVirtualKeyCode, rec.Event.KeyEvent.uChar.UnicodeChar});
                }
            }
        });
    }
}

CDeviceTransport::~CDeviceTransport() {
    if (m_hConsole == nullptr) {
        return;
    }
    // Set before the wake-up record is written; otherwise the reader could take the record, see no
    // quit flag and block again.
    m_pKeys->bQuit = true;
    // Wakes the reader from its read; should that fail, it is left to end
    // with the process (it holds only the shared queue).
    INPUT_RECORD wake = {};
    // bKeyDown stays FALSE, so the record is not queued as a key.
    wake.EventType = KEY_EVENT;
    DWORD written = 0;
    if (WriteConsoleInputW(m_hConsole, &wake, 1, &written) && written == 1) {
        m_reader.join();
    } else {
        m_reader.detach();
    }
    SetConsoleMode(m_hConsole, m_dwOldMode);
}

REFERENCE_TIME CDeviceTransport::Position() {
    LONGLONG rt = m_rtStart;
    if (m_bPaused) {
        rt = m_rtPausedAt;
    } else if (m_bCounting) {
        // Played since the resume at the seeking rate, in real time.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_resumed).count();
        rt = m_rtPausedAt + static_cast<REFERENCE_TIME>(seconds * m_rate * kUnitsPerSecond);
    } else if (FAILED(m_pSeeking->GetCurrentPosition(&rt))) {
        return m_rtStart;
    }
    return std::min<REFERENCE_TIME>(std::max<REFERENCE_TIME>(rt, m_rtStart), m_rtStop);
}

// Steps count from the run's start, not from zero: with start 1234567, a target of 3000000 is
// 65433 past a step and becomes 2934567. Clamping first keeps the remainder from going negative.
REFERENCE_TIME CDeviceTransport::OnGrid(REFERENCE_TIME rt) const {
    rt = std::min(std::max(rt, m_rtStart), m_rtStop);
    return rt - (rt - m_rtStart) % kSeekGrid;
}

void CDeviceTransport::Cue(REFERENCE_TIME rtTarget, bool bRun, const char* what) {
    OAFilterState state = State_Stopped;
    if (!m_bPaused) {
        m_pControl->Pause();
        m_pControl->GetState(kCueMs, &state);
    }
    LONGLONG rt = rtTarget;
    HRESULT hr = m_pSeeking->SetPositions(&rt, AM_SEEKING_AbsolutePositioning, nullptr,
                                          AM_SEEKING_NoPositioning);
    m_log.push_back(At(SUCCEEDED(hr) ? what : "refused:", rtTarget));
    if (SUCCEEDED(hr)) {
        // The seek starts the stream time again: the graph's position is
        // right once more.
        m_bCounting = false;
        m_rtPausedAt = rtTarget;
    }
    if (bRun) {
        m_pControl->GetState(kCueMs, &state);
        m_pControl->Run();
    }
}

void CDeviceTransport::Seek(REFERENCE_TIME rtDelta) {
    Cue(OnGrid(Position() + rtDelta), !m_bPaused, "seek to");
}

bool CDeviceTransport::HandleKeys() {
    if (m_hConsole == nullptr) {
        return true;
    }
    std::vector<KeyQueue::Key> keys;
    {
        std::lock_guard<std::mutex> lock(m_pKeys->lock);
        keys.swap(m_pKeys->keys);
    }
    for (const KeyQueue::Key& k : keys) {
        WORD key = k.vk;
        wchar_t ch = k.ch;
        if (key == VK_SPACE || ch == L' ') {
            // Run again as it is: what the device had not played yet when it
            // paused plays first (a seek to the paused position would skip
            // the device's latency worth of audio never heard).
            if (m_bPaused) {
                m_pControl->Run();
                m_bPaused = false;
                m_bCounting = true;
                m_resumed = std::chrono::steady_clock::now();
                m_log.push_back(At("resume at", m_rtPausedAt));
            } else {
                m_rtPausedAt = Position();
                m_pControl->Pause();
                m_bPaused = true;
                m_log.push_back(At("pause at", m_rtPausedAt));
            }
        } else if (key == VK_LEFT) {
            Seek(-kSeekStep);
        } else if (key == VK_RIGHT) {
            Seek(kSeekStep);
        } else if (ch == L'q' || ch == L'Q') {
            m_log.push_back(At("stop at", Position()));
            return false;
        }
    }
    return true;
}

void CDeviceTransport::Drain(CProgressBar& bar) {
    DWORD begun = GetTickCount();
    // At most 2500 ms go to reaching the stop, which leaves 500 for the latency. The unsigned
    // difference stays right when the tick count wraps.
    while (Position() < m_rtStop && GetTickCount() - begun < kMaxDrainMs - kDeviceLatencyMs) {
        bar.Update(Position());
        Sleep(10);
    }
    Sleep(kDeviceLatencyMs);
}

} // namespace KvPlay
