// kvtracks: URLs. The module's registry of published tracks objects, the
// scheme handler that resolves "kvtracks:name" to a new media source over
// the object published under that name, and the activation object that
// MFRegisterLocalSchemeHandler takes.
//
// Lock map: the registry has one lock of its own, a leaf, held only to read
// or change the map (never across a call into a tracks object, except the
// Release of a replaced or withdrawn one, which happens after it is left).
//
// Threads: any. The handler resolves synchronously on the caller's thread
// (it makes a source and hands it the tracks object; no engine call) and
// completes through MFInvokeCallback.
#pragma once

#include "mf/mf_sdk.h"

HRESULT KvPublishTracks(LPCWSTR pszName, IUnknown* pTracks);
HRESULT KvWithdrawTracks(LPCWSTR pszName);
HRESULT KvCreateSchemeHandlerActivate(IMFActivate** ppActivate);
