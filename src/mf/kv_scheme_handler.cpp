/*
 * Keeps a table of published track objects by name and lets Media Foundation open one of them
 * through a URL made of the scheme prefix and that name. KvPublishTracks and KvWithdrawTracks
 * change the table. The scheme handler looks a name up, builds a new media source, gives it the
 * tracks object and returns the source through an async result that EndCreateObject unpacks. The
 * activation object hands out handlers, which hold no state of their own and meet only in the
 * table. A name must therefore be published before its URL is opened, and the table's lock covers
 * every access to it.
 */
#include "mf/kv_scheme_handler.h"

#include "platform/critsec.h"
#include "frame/unknown.h"
#include "mf/kv_media_source.h"
#include "platform/com_ref.h"

#include <map>
#include <new>
#include <string>

namespace {

// In wchar_t units without the terminator: a name of 64 is accepted, one of 65 gets E_INVALIDARG
// from KvPublishTracks.
constexpr size_t kMaxNameLength = 64;

// The published objects, each with a reference of the registry's own.
struct Registry {
    CCritSec cs;
    // Keyed by the name without the scheme prefix, compared exactly, so case matters. The pointers
    // are raw but counted: whoever removes or replaces an entry takes over its reference and must
    // release it.
    std::map<std::wstring, IKvTracks*> names; // cs
};

// The local static is built on first use, and the language makes that first call safe from several
// threads at once.
Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

// Compares the start of the URL with the scheme, ignoring the case of ASCII letters in the URL
// only, so the scheme constant has to be lower case to match. *pcchPrefix is written only on a
// match and is then the index of the name's first character.
bool IsSchemePrefix(LPCWSTR pszUrl, size_t* pcchPrefix) {
    const wchar_t* pszScheme = KVTRACKS_URL_SCHEME;
    size_t i = 0;
    for (; pszScheme[i] != L'\0'; ++i) {
        wchar_t c = pszUrl[i];
        if (c >= L'A' && c <= L'Z') {
            c = wchar_t(c - L'A' + L'a');
        }
        // A URL shorter than the scheme fails here, as its terminator differs from the scheme's
        // next character, so nothing past its end is read.
        if (c != pszScheme[i]) {
            return false;
        }
    }
    *pcchPrefix = i;
    return true;
}

// Resolves kvtracks: URLs to new media sources; answers through the
// caller's callback before BeginCreateObject returns.
class CKvSchemeHandler : public CUnknown, public IMFSchemeHandler {
public:
    CKvSchemeHandler() : CUnknown(TEXT("kvtracks: scheme handler"), nullptr) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(riid, kIID_IMFSchemeHandler)) {
            return GetInterface(static_cast<IMFSchemeHandler*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP BeginCreateObject(LPCWSTR pwszURL, DWORD dwFlags, IPropertyStore* /*pProps*/,
                                   IUnknown** ppIUnknownCancelCookie, IMFAsyncCallback* pCallback,
                                   IUnknown* punkState) override {
        // No cookie is ever handed out, since there is nothing to cancel.
        if (ppIUnknownCancelCookie != nullptr) {
            *ppIUnknownCancelCookie = nullptr;
        }
        if (pwszURL == nullptr || pCallback == nullptr) {
            return E_POINTER;
        }
        // Only this bit is tested: a caller that also allows byte streams still gets a media
        // source.
        if ((dwFlags & MF_RESOLUTION_MEDIASOURCE) == 0) {
            return MF_E_UNSUPPORTED_SCHEME; // no byte streams here
        }
        size_t cchPrefix = 0;
        if (!IsSchemePrefix(pwszURL, &cchPrefix)) {
            return MF_E_UNSUPPORTED_SCHEME;
        }
        CComRef<IKvTracks> pTracks;
        {
            Registry& registry = TheRegistry();
            CAutoLock lock(&registry.cs);
            // The rest of the URL is the name as it stands, with no unescaping or case folding:
            // after the prefix, "Demo" does not find an object published as "demo".
            const auto it = registry.names.find(std::wstring(pwszURL + cchPrefix));
            if (it == registry.names.end()) {
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            }
            // Counted while the lock is held; otherwise a withdrawal on another thread could
            // release the last reference between the lookup and this call.
            it->second->AddRef();
            *&pTracks = it->second;
        }
        HRESULT hr = S_OK;
        CUnknown* pObject = CKvMediaSource::CreateInstance(nullptr, &hr);
        if (pObject == nullptr) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            // No reference has been counted yet, so the object is deleted directly instead of
            // released.
            delete pObject;
            return hr;
        }
        CComRef<IMFMediaSource> pSource;
        // Holds the object through the query. If the query fails, the release below drops the last
        // reference and destroys it; if it succeeds, pSource keeps it alive.
        pObject->NonDelegatingAddRef();
        hr = pObject->NonDelegatingQueryInterface(IID_IMFMediaSource, pSource.AsVoid());
        pObject->NonDelegatingRelease();
        if (FAILED(hr)) {
            return hr;
        }
        CComRef<IKvTracksReader> pControl;
        hr = pSource->QueryInterface(IID_IKvTracksReader, pControl.AsVoid());
        if (SUCCEEDED(hr)) {
            hr = pControl->SetTracks(pTracks.Get());
        }
        if (FAILED(hr)) {
            // A media source has to be shut down explicitly before it is let go, so each failure
            // from here on does this first.
            pSource->Shutdown();
            return hr;
        }
        CComRef<IMFAsyncResult> pResult;
        // The source travels as the result's object, where EndCreateObject finds it. Every failure
        // up to here is returned directly and the callback is not invoked for it.
        hr = MFCreateAsyncResult(pSource.Get(), pCallback, punkState, &pResult);
        if (FAILED(hr)) {
            pSource->Shutdown();
            return hr;
        }
        return MFInvokeCallback(pResult.Get());
    }

    STDMETHODIMP EndCreateObject(IMFAsyncResult* pResult, MF_OBJECT_TYPE* pObjectType,
                                 IUnknown** ppObject) override {
        if (pResult == nullptr || pObjectType == nullptr || ppObject == nullptr) {
            return E_POINTER;
        }
        *pObjectType = MF_OBJECT_INVALID;
        *ppObject = nullptr;
        // The outputs are already set to "invalid" and null, so a failed creation leaves the
        // caller nothing to release.
        HRESULT hr = pResult->GetStatus();
        if (FAILED(hr)) {
            return hr;
        }
        hr = pResult->GetObject(ppObject);
        if (SUCCEEDED(hr)) {
            *pObjectType = MF_OBJECT_MEDIASOURCE;
        }
        return hr;
    }

    STDMETHODIMP CancelObjectCreation(IUnknown* /*pIUnknownCancelCookie*/) override {
        return S_OK; // every creation has completed by the time it could be cancelled
    }
};

// The activation object for MFRegisterLocalSchemeHandler: its attributes
// are a store of the platform's own, and each activation makes a handler.
class CKvSchemeActivate : public CUnknown, public IMFActivate {
public:
    // A constructor cannot return a failure, so it goes out through phr. The forwarding methods
    // use m_pStore unchecked, which holds because KvCreateSchemeHandlerActivate gives the object
    // out only when this succeeded.
    CKvSchemeActivate(HRESULT* phr)
        : CUnknown(TEXT("kvtracks: scheme handler activation"), nullptr) {
        *phr = MFCreateAttributes(&m_pStore, 0);
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        // IMFActivate derives from IMFAttributes, so one pointer answers for both.
        if (IsEqualIID(riid, IID_IMFActivate) || IsEqualIID(riid, IID_IMFAttributes)) {
            return GetInterface(static_cast<IMFActivate*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    // IMFAttributes
    STDMETHODIMP GetItem(REFGUID guidKey, PROPVARIANT* pValue) override {
        // This and the other attribute methods pass arguments and result through unchanged; the
        // store does its own checking and locking.
        return m_pStore->GetItem(guidKey, pValue);
    }
    STDMETHODIMP GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override {
        return m_pStore->GetItemType(guidKey, pType);
    }
    STDMETHODIMP CompareItem(REFGUID guidKey, REFPROPVARIANT Value, WINBOOL* pbResult) override {
        return m_pStore->CompareItem(guidKey, Value, pbResult);
    }
    STDMETHODIMP Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                         WINBOOL* pbResult) override {
        return m_pStore->Compare(pTheirs, MatchType, pbResult);
    }
    STDMETHODIMP GetUINT32(REFGUID guidKey, UINT32* punValue) override {
        return m_pStore->GetUINT32(guidKey, punValue);
    }
    STDMETHODIMP GetUINT64(REFGUID guidKey, UINT64* punValue) override {
        return m_pStore->GetUINT64(guidKey, punValue);
    }
    STDMETHODIMP GetDouble(REFGUID guidKey, double* pfValue) override {
        return m_pStore->GetDouble(guidKey, pfValue);
    }
    STDMETHODIMP GetGUID(REFGUID guidKey, GUID* pguidValue) override {
        return m_pStore->GetGUID(guidKey, pguidValue);
    }
    STDMETHODIMP GetStringLength(REFGUID guidKey, UINT32* pcchLength) override {
        return m_pStore->GetStringLength(guidKey, pcchLength);
    }
    STDMETHODIMP GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                           UINT32* pcchLength) override {
        return m_pStore->GetString(guidKey, pwszValue, cchBufSize, pcchLength);
    }
    STDMETHODIMP GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue,
                                    UINT32* pcchLength) override {
        return m_pStore->GetAllocatedString(guidKey, ppwszValue, pcchLength);
    }
    STDMETHODIMP GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override {
        return m_pStore->GetBlobSize(guidKey, pcbBlobSize);
    }
    STDMETHODIMP GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize,
                         UINT32* pcbBlobSize) override {
        return m_pStore->GetBlob(guidKey, pBuf, cbBufSize, pcbBlobSize);
    }
    STDMETHODIMP GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) override {
        return m_pStore->GetAllocatedBlob(guidKey, ppBuf, pcbSize);
    }
    STDMETHODIMP GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override {
        return m_pStore->GetUnknown(guidKey, riid, ppv);
    }
    STDMETHODIMP SetItem(REFGUID guidKey, REFPROPVARIANT Value) override {
        return m_pStore->SetItem(guidKey, Value);
    }
    STDMETHODIMP DeleteItem(REFGUID guidKey) override { return m_pStore->DeleteItem(guidKey); }
    STDMETHODIMP DeleteAllItems() override { return m_pStore->DeleteAllItems(); }
    STDMETHODIMP SetUINT32(REFGUID guidKey, UINT32 unValue) override {
        return m_pStore->SetUINT32(guidKey, unValue);
    }
    STDMETHODIMP SetUINT64(REFGUID guidKey, UINT64 unValue) override {
        return m_pStore->SetUINT64(guidKey, unValue);
    }
    STDMETHODIMP SetDouble(REFGUID guidKey, double fValue) override {
        return m_pStore->SetDouble(guidKey, fValue);
    }
    STDMETHODIMP SetGUID(REFGUID guidKey, REFGUID guidValue) override {
        return m_pStore->SetGUID(guidKey, guidValue);
    }
    STDMETHODIMP SetString(REFGUID guidKey, LPCWSTR wszValue) override {
        return m_pStore->SetString(guidKey, wszValue);
    }
    STDMETHODIMP SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override {
        return m_pStore->SetBlob(guidKey, pBuf, cbBufSize);
    }
    STDMETHODIMP SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override {
        return m_pStore->SetUnknown(guidKey, pUnknown);
    }
    // Locks the same store the other methods forward to, so a caller's lock spans its calls
    // through this object.
    STDMETHODIMP LockStore() override { return m_pStore->LockStore(); }
    STDMETHODIMP UnlockStore() override { return m_pStore->UnlockStore(); }
    STDMETHODIMP GetCount(UINT32* pcItems) override { return m_pStore->GetCount(pcItems); }
    STDMETHODIMP GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) override {
        return m_pStore->GetItemByIndex(unIndex, pguidKey, pValue);
    }
    STDMETHODIMP CopyAllItems(IMFAttributes* pDest) override {
        return m_pStore->CopyAllItems(pDest);
    }

    // IMFActivate
    STDMETHODIMP ActivateObject(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        CKvSchemeHandler* pHandler = new (std::nothrow) CKvSchemeHandler();
        if (pHandler == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The same temporary reference as in BeginCreateObject: an unsupported riid destroys the
        // new handler at the release below.
        pHandler->NonDelegatingAddRef();
        const HRESULT hr = pHandler->NonDelegatingQueryInterface(riid, ppv);
        pHandler->NonDelegatingRelease();
        return hr;
    }
    // The handler is not remembered after ActivateObject, so there is nothing to shut down or
    // detach here.
    STDMETHODIMP ShutdownObject() override { return S_OK; }
    STDMETHODIMP DetachObject() override { return S_OK; }

private:
    CComRef<IMFAttributes> m_pStore;
};

} // namespace

// Publishes an object under a name, replacing what was there. The registry takes its own
// reference, so the caller keeps and releases its own as usual.
HRESULT KvPublishTracks(LPCWSTR pszName, IUnknown* pTracks) {
    if (pszName == nullptr || pTracks == nullptr) {
        return E_POINTER;
    }
    const std::wstring name(pszName);
    if (name.empty() || name.size() > kMaxNameLength) {
        return E_INVALIDARG;
    }
    IKvTracks* pNew = nullptr;
    // The reference this query returns becomes the registry's, so no further AddRef follows.
    HRESULT hr = pTracks->QueryInterface(IID_IKvTracks, reinterpret_cast<void**>(&pNew));
    if (FAILED(hr)) {
        return hr;
    }
    IKvTracks* pOld = nullptr;
    try {
        Registry& registry = TheRegistry();
        CAutoLock lock(&registry.cs);
        // A new name gets a null entry here, which leaves pOld null; a known name yields the
        // pointer being replaced. If the insertion throws, the table is unchanged.
        IKvTracks*& slot = registry.names[name];
        pOld = slot;
        slot = pNew;
    } catch (...) {
        // The registry did not take the reference, so it is given back.
        pNew->Release();
        return E_OUTOFMEMORY;
    }
    // Released after the lock is gone, since a last release runs the object's own destruction
    // code. Publishing the same object again is harmless: its new reference was counted before the
    // old one is dropped.
    if (pOld != nullptr) {
        pOld->Release();
    }
    return S_OK;
}

// Answers S_FALSE for a name that is not published. A BeginCreateObject that has already found the
// object holds its own reference and carries on with it.
HRESULT KvWithdrawTracks(LPCWSTR pszName) {
    if (pszName == nullptr) {
        return E_POINTER;
    }
    IKvTracks* pOld = nullptr;
    {
        Registry& registry = TheRegistry();
        CAutoLock lock(&registry.cs);
        const auto it = registry.names.find(std::wstring(pszName));
        if (it == registry.names.end()) {
            return S_FALSE;
        }
        // Copied out before the erase, which invalidates the iterator; the reference is released
        // once the lock is gone.
        pOld = it->second;
        registry.names.erase(it);
    }
    pOld->Release();
    return S_OK;
}

HRESULT KvCreateSchemeHandlerActivate(IMFActivate** ppActivate) {
    if (ppActivate == nullptr) {
        return E_POINTER;
    }
    *ppActivate = nullptr;
    HRESULT hr = S_OK;
    CKvSchemeActivate* pActivate = new (std::nothrow) CKvSchemeActivate(&hr);
    if (pActivate == nullptr) {
        return E_OUTOFMEMORY;
    }
    pActivate->NonDelegatingAddRef();
    // If the constructor failed, the query is skipped, the release below destroys the object and
    // *ppActivate stays null.
    if (SUCCEEDED(hr)) {
        hr = pActivate->NonDelegatingQueryInterface(IID_IMFActivate,
                                                    reinterpret_cast<void**>(ppActivate));
    }
    pActivate->NonDelegatingRelease();
    return hr;
}
