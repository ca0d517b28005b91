// Creating the Korvane Tracks Reader filter, and the Korvane Tracks Media
// Source: from KvTrksRd.dll (KvTrksMf.dll) beside kvplay.exe when it is
// there (no registration needed), else by its class id through COM.
#pragma once

#include <string>

#include "platform/platform.h"

#include <mfidl.h>

namespace KvPlay {

// A new filter in *ppFilter; on failure the HRESULT, and in *pWhere what
// was tried. The DLL, once loaded, stays loaded until the process ends: the
// graph manager may release its filters, and their threads may end, after a
// run has returned, so there is no moment at which unloading is safe.
HRESULT CreateReaderFilter(IBaseFilter** ppFilter, std::string* pWhere);

// A new media source in *ppSource (MFStartup already called), the same way
// and with the same lifetime of its DLL.
HRESULT CreateMediaSource(IMFMediaSource** ppSource, std::string* pWhere);

// The running program's file, and the KvTrksRd.dll beside it that
// CreateReaderFilter loads (whether or not it is there).
std::wstring ExecutablePath();
std::wstring FilterDllPath();
std::wstring MediaSourceDllPath();

} // namespace KvPlay
