#include "device_play.h"

#include <algorithm>
#include <cstdio>

namespace KvPlay {
namespace {

constexpr REFERENCE_TIME kSeekStep = 50000000; // 5 s
constexpr REFERENCE_TIME kSeekGrid = 100000;   // 10 ms: whole frames at the usual rates

std::string At(const char* what, REFERENCE_TIME rt) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %.2f s", what, rt / 1e7);
    return text;
}

} // namespace

CDeviceTransport::CDeviceTransport(IMediaControl* pControl, IMediaSeeking* pGraphSeeking,
                                   REFERENCE_TIME rtStart, REFERENCE_TIME rtStop, bool bKeys)
    : m_pControl(pControl), m_pSeeking(pGraphSeeking), m_rtStart(rtStart), m_rtStop(rtStop) {
    HANDLE h = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (bKeys && h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode)) {
        // Keys one at a time, not echoed.
        m_hConsole = h;
        m_dwOldMode = mode;
        SetConsoleMode(h, mode & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
        FlushConsoleInputBuffer(h);
    }
}

CDeviceTransport::~CDeviceTransport() {
    if (m_hConsole != nullptr) {
        SetConsoleMode(m_hConsole, m_dwOldMode);
    }
}

REFERENCE_TIME CDeviceTransport::Position() {
    LONGLONG rt = m_rtStart;
    if (FAILED(m_pSeeking->GetCurrentPosition(&rt))) {
        return m_rtStart;
    }
    return std::min<REFERENCE_TIME>(std::max<REFERENCE_TIME>(rt, m_rtStart), m_rtStop);
}

void CDeviceTransport::Seek(REFERENCE_TIME rtDelta) {
    REFERENCE_TIME target = Position() + rtDelta;
    target = std::min(std::max(target, m_rtStart), m_rtStop);
    target -= (target - m_rtStart) % kSeekGrid;
    LONGLONG rt = target;
    if (SUCCEEDED(m_pSeeking->SetPositions(&rt, AM_SEEKING_AbsolutePositioning, nullptr,
                                           AM_SEEKING_NoPositioning))) {
        m_log.push_back(At("seek to", target));
    } else {
        m_log.push_back(At("seek refused to", target));
    }
}

bool CDeviceTransport::HandleKeys() {
    if (m_hConsole == nullptr) {
        return true;
    }
    DWORD pending = 0;
    while (GetNumberOfConsoleInputEvents(m_hConsole, &pending) && pending > 0) {
        INPUT_RECORD rec;
        DWORD read = 0;
        if (!ReadConsoleInputW(m_hConsole, &rec, 1, &read) || read == 0) {
            break;
        }
        if (rec.EventType != KEY_EVENT || !rec.Event.KeyEvent.bKeyDown) {
            continue;
        }
        WORD key = rec.Event.KeyEvent.wVirtualKeyCode;
        wchar_t ch = rec.Event.KeyEvent.uChar.UnicodeChar;
        if (key == VK_SPACE || ch == L' ') {
            if (m_bPaused) {
                m_pControl->Run();
                m_log.push_back("resume");
            } else {
                m_pControl->Pause();
                m_log.push_back(At("pause at", Position()));
            }
            m_bPaused = !m_bPaused;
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
    while (Position() < m_rtStop && GetTickCount() - begun < kMaxDrainMs - kDeviceLatencyMs) {
        bar.Update(Position());
        Sleep(10);
    }
    Sleep(kDeviceLatencyMs);
}

} // namespace KvPlay
