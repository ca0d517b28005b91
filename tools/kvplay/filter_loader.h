// Creating the Korvane Tracks Reader filter: from KvTrksRd.dll beside
// kvplay.exe when it is there (no registration needed), else by its class id
// through COM.
#pragma once

#include <string>

#include "platform/platform.h"

namespace KvPlay {

class CFilterLoader {
public:
    CFilterLoader() = default;
    // Unloads the DLL; every object it made must be released by then.
    ~CFilterLoader();
    CFilterLoader(const CFilterLoader&) = delete;
    CFilterLoader& operator=(const CFilterLoader&) = delete;

    // A new filter in *ppFilter; on failure the HRESULT, and in *pWhere what
    // was tried.
    HRESULT Create(IBaseFilter** ppFilter, std::string* pWhere);

private:
    HMODULE m_hDll = nullptr;
};

} // namespace KvPlay
