// The trace's switch as a developer sets it from outside the host: the
// environment variable KVTRKSRD_TRACE, else the registry value Trace under
// HKEY_CURRENT_USER\Software\Korvane\Tracks Reader. Only the registering
// module installs this reader (trace.h); the filter module reads neither.
#include "trace/trace.h"

#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace Kv {
namespace Trace {

namespace {

const char kVariable[] = "KVTRKSRD_TRACE";
const char kKey[] = "Software\\Korvane\\Tracks Reader";
const char kValue[] = "Trace";
const size_t kValueBytes = 520; // a file's path at the most

} // namespace

// The setting's text: the environment's, else the registry's (a DWORD
// becomes "0" or "1"). Empty when neither is set.
void ReadSwitchFromSystem(char* pszText, DWORD cb) {
    pszText[0] = '\0';
    const DWORD n = GetEnvironmentVariableA(kVariable, pszText, cb);
    if (n > 0 && n < cb) {
        return;
    }
    pszText[0] = '\0';
    HKEY hKey = NULL;
    // HKEY_CURRENT_USER is the SDK's predefined handle, an integer cast.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS) {
        return;
    }
    DWORD type = REG_NONE;
    BYTE data[kValueBytes] = {};
    DWORD cbData = sizeof data - 1; // room for a terminator the value may lack
    if (RegQueryValueExA(hKey, kValue, NULL, &type, data, &cbData) == ERROR_SUCCESS) {
        if (type == REG_DWORD && cbData == sizeof(DWORD)) {
            DWORD v = 0;
            std::memcpy(&v, data, sizeof v);
            std::snprintf(pszText, cb, "%s", v != 0 ? "1" : "0");
        } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
            data[cbData] = '\0';
            std::snprintf(pszText, cb, "%s", reinterpret_cast<const char*>(data));
        }
    }
    RegCloseKey(hKey);
}

} // namespace Trace
} // namespace Kv
