// The one include that brings Media Foundation's declarations to the media
// source, after the platform's, and what mingw-w64's SDK headers lack,
// declared from the documented interfaces in their slot order.
#pragma once

#include "platform/platform.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>

// IMFSchemeHandler {6D4C7B74-52A0-4BB7-B0DB-55F29F47A668}: creates a media
// source or byte stream for a URL, asynchronously.
struct IMFSchemeHandler : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE BeginCreateObject(LPCWSTR pwszURL, DWORD dwFlags,
                                                        IPropertyStore* pProps,
                                                        IUnknown** ppIUnknownCancelCookie,
                                                        IMFAsyncCallback* pCallback,
                                                        IUnknown* punkState) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndCreateObject(IMFAsyncResult* pResult,
                                                      MF_OBJECT_TYPE* pObjectType,
                                                      IUnknown** ppObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE CancelObjectCreation(IUnknown* pIUnknownCancelCookie) = 0;
};
__CRT_UUID_DECL(IMFSchemeHandler, 0x6d4c7b74, 0x52a0, 0x4bb7, 0xb0, 0xdb, 0x55, 0xf2, 0x9f, 0x47,
                0xa6, 0x68)
constexpr GUID kIID_IMFSchemeHandler = {
    0x6d4c7b74, 0x52a0, 0x4bb7, {0xb0, 0xdb, 0x55, 0xf2, 0x9f, 0x47, 0xa6, 0x68}};
