// Small kernel services: the last error, timing, module and string helpers.
#include <windows.h>

#include <chrono>
#include <cwctype>
#include <thread>

namespace {

// Answers a handful of Win32 calls with standard C++. The last error is kept per thread, the
// performance counter and its frequency share one nanosecond scale, and the string helpers treat a
// null pointer as an empty string. The debug output calls discard their text.
thread_local DWORD t_lastError = 0;

// Time since the first call, on the monotonic clock.
std::chrono::steady_clock::duration SinceStart() {
    // Initialised once even when threads race here, so all of them measure from the same origin.
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::steady_clock::now() - start;
}

} // namespace

DWORD WINAPI GetLastError(void) {
    return t_lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

// The counter runs in nanoseconds.
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (lpPerformanceCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpPerformanceCount->QuadPart =
        std::chrono::duration_cast<std::chrono::nanoseconds>(SinceStart()).count();
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (lpFrequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Must match the nanosecond cast in QueryPerformanceCounter: a difference of 2500000 ticks
    // divided by this is 2.5 ms.
    lpFrequency->QuadPart = 1000000000;
    return TRUE;
}

BOOL WINAPI DisableThreadLibraryCalls(HMODULE) {
    return TRUE;
}

int WINAPI lstrlenW(LPCWSTR lpString) {
    return lpString == nullptr ? 0 : static_cast<int>(std::wcslen(lpString));
}

int WINAPI lstrcmpiW(LPCWSTR lpString1, LPCWSTR lpString2) {
    const wchar_t* a = lpString1 ? lpString1 : L"";
    const wchar_t* b = lpString2 ? lpString2 : L"";
    for (;; ++a, ++b) {
        const wint_t ca = std::towlower(static_cast<wint_t>(*a));
        const wint_t cb = std::towlower(static_cast<wint_t>(*b));
        // The terminator takes part in the comparison, so a prefix sorts first: "ab" against "ABC"
        // compares 0 with 'c' and gives -1.
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        if (ca == 0) {
            return 0;
        }
    }
}

void WINAPI OutputDebugStringA(LPCSTR) {}

void WINAPI OutputDebugStringW(LPCWSTR) {}
