// The process environment and the (absent) registry of the native build.
#include <windows.h>

#include <cstdlib>
#include <cstring>

#include <unistd.h>

DWORD WINAPI GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    // A null name is reported like a variable that is not set.
    const char* value = lpName != nullptr ? std::getenv(lpName) : nullptr;
    if (value == nullptr) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    const size_t len = std::strlen(value);
    // Too small a buffer is not written, and the result then includes the terminator while success
    // excludes it: for "abc", nSize 3 returns 4 and nSize 4 returns 3.
    if (lpBuffer == nullptr || len >= nSize) {
        return static_cast<DWORD>(len + 1);
    }
    std::memcpy(lpBuffer, value, len + 1);
    return static_cast<DWORD>(len);
}

BOOL WINAPI SetEnvironmentVariableA(LPCSTR lpName, LPCSTR lpValue) {
    if (lpName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null value removes the variable; otherwise the final 1 makes setenv replace an existing
    // value.
    return (lpValue == nullptr ? unsetenv(lpName) : setenv(lpName, lpValue, 1)) == 0;
}

DWORD WINAPI GetCurrentProcessId(void) {
    return static_cast<DWORD>(getpid());
}

// Each open reports a missing key, so callers take their path for an absent setting.
LSTATUS WINAPI RegOpenKeyExA(HKEY, LPCSTR, DWORD, REGSAM, HKEY* phkResult) {
    if (phkResult != nullptr) {
        *phkResult = nullptr;
    }
    return ERROR_FILE_NOT_FOUND;
}

// RegOpenKeyExA hands out no key, so there is no valid handle to query.
LSTATUS WINAPI RegQueryValueExA(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
    return ERROR_INVALID_HANDLE;
}

LSTATUS WINAPI RegCloseKey(HKEY) {
    return ERROR_INVALID_HANDLE;
}
