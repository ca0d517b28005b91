/*
 * Creates an unnamed, initially unsignalled event and closes its handle only if creation
 * succeeded.
 */
#include "frame/event.h"

CAMEvent::CAMEvent(BOOL fManualReset, HRESULT* phr)
    : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {
    if (m_hEvent == nullptr && phr != nullptr) {
        *phr = E_OUTOFMEMORY;
    }
}

CAMEvent::~CAMEvent() {
    if (m_hEvent != nullptr) {
        CloseHandle(m_hEvent);
    }
}
