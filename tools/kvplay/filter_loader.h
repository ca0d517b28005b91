// Creating the Korvane Tracks Reader filter: from KvTrksRd.dll beside
// kvplay.exe when it is there (no registration needed), else by its class id
// through COM.
#pragma once

#include <string>

#include "platform/platform.h"

namespace KvPlay {

// A new filter in *ppFilter; on failure the HRESULT, and in *pWhere what
// was tried. The DLL, once loaded, stays loaded until the process ends: the
// graph manager may release its filters, and their threads may end, after a
// run has returned, so there is no moment at which unloading is safe.
HRESULT CreateReaderFilter(IBaseFilter** ppFilter, std::string* pWhere);

// The running program's file, and the KvTrksRd.dll beside it that
// CreateReaderFilter loads (whether or not it is there).
std::wstring ExecutablePath();
std::wstring FilterDllPath();

} // namespace KvPlay
