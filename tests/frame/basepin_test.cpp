// CBasePin: the connection protocol between two pins of our own (media type
// agreement order, refusals and their undoing, state checks), the
// connection queries, and the pin's identity and counting on its filter.
#include "support/com_held.h"
#include "support/graph/test_com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Joins an output pin on one filter to an input pin on another and checks the result code, the
// state left on both pins and the reference counts. The fixture builds both filters anew for each
// test, and a test steers the outcome beforehand through the pins' offered types, accepted types,
// bAcceptAll and the CompleteConnect result. Connect joins both ends, but Disconnect undoes just
// the pin it is called on, so an established connection has to be broken from each side. The
// filters must also be stopped before that, or Disconnect refuses.
const CMediaType kPcm = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, {1, 2});
const CMediaType kFloat = MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, {3, 4});
// The format block makes this a fully specified type despite its null subtype, so Connect tries it
// alone and does not search the offered lists.
const CMediaType kVideo = MakeType(MEDIATYPE_Video, MEDIASUBTYPE_NULL, {5});

class BasePin : public ::testing::Test {
protected:
    void SetUp() override {
        m_cBefore = CBaseObject::ObjectsActive();
        m_pSource = new CCoreFilter;
        // A new filter starts with a count of zero, so this call makes the fixture its one owner.
        // The tests that expect RefCount() to be 1 rest on that.
        m_pSource->AddRef();
        m_pSink = new CCoreFilter;
        m_pSink->AddRef();
        // The filter owns the pin and destroys it. The fixture keeps a plain pointer, valid as
        // long as the filter lives, and must not delete it.
        m_pOut = m_pSource->AddPin(L"Out", PINDIR_OUTPUT);
        m_pIn = m_pSink->AddPin(L"In", PINDIR_INPUT);
    }
    void TearDown() override {
        // The order matters: a running filter refuses Disconnect with VFW_E_NOT_STOPPED, and a pin
        // still connected keeps a reference on the other filter, so the releases below would not
        // reach zero. On an unconnected pin Disconnect just answers S_FALSE, so this suits every
        // test.
        m_pSource->Stop();
        m_pOut->Disconnect();
        m_pIn->Disconnect();
        EXPECT_EQ(m_pSource->Release(), 0u);
        EXPECT_EQ(m_pSink->Release(), 0u);
        EXPECT_EQ(CBaseObject::ObjectsActive(), m_cBefore);
    }
    void ExpectUnconnected() {
        EXPECT_FALSE(m_pOut->IsConnected());
        EXPECT_FALSE(m_pIn->IsConnected());
    }

    LONG m_cBefore = 0;
    CCoreFilter* m_pSource = nullptr;
    CCoreFilter* m_pSink = nullptr;
    CCorePin* m_pOut = nullptr;
    CCorePin* m_pIn = nullptr;
};

TEST_F(BasePin, AgreementOrderAndPartialTypes) {
    struct Case {
        const char* name;
        bool bTryMyTypesFirst;
        const CMediaType* pRequested; // null: any
        const CMediaType* pExpected;  // null: no connection
        HRESULT hr;
    };
    const CMediaType audioOnly(&MEDIATYPE_Audio);
    const CMediaType floatOnly = MakeType(GUID_NULL, MEDIASUBTYPE_IEEE_FLOAT);
    const CMediaType videoOnly(&MEDIATYPE_Video);
    // In the first row we offer PCM and the receiver offers float; the receiver's list is tried
    // first, so float wins, and the flag in the second row turns that round to PCM. A partial
    // request drops candidates that do not match it: videoOnly leaves none, which gives
    // VFW_E_NO_ACCEPTABLE_TYPES and not the refusal of a single type.
    const Case cases[] = {
        {"receiving pin's types first", false, nullptr, &kFloat, S_OK},
        {"own types first when asked", true, nullptr, &kPcm, S_OK},
        {"partial type filters candidates", false, &floatOnly, &kFloat, S_OK},
        {"partial major type", true, &audioOnly, &kPcm, S_OK},
        {"full type tried alone", false, &kPcm, &kPcm, S_OK},
        {"full type both refuse", false, &kVideo, nullptr, VFW_E_TYPE_NOT_ACCEPTED},
        {"partial type nobody offers", false, &videoOnly, nullptr, VFW_E_NO_ACCEPTABLE_TYPES},
    };
    // The same two pins serve all the rows, so each row must leave both ends disconnected or the
    // next Connect fails with VFW_E_ALREADY_CONNECTED.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ours offer PCM, theirs float; both accept both audio types.
        m_pOut->SetOffered({kPcm});
        m_pIn->SetOffered({kFloat});
        m_pOut->accepted = {kPcm, kFloat};
        m_pIn->accepted = {kPcm, kFloat};
        m_pOut->TryMyTypesFirst(c.bTryMyTypesFirst);

        EXPECT_EQ(m_pOut->Connect(m_pIn, c.pRequested), c.hr);
        if (c.pExpected == nullptr) {
            ExpectUnconnected();
            continue;
        }
        EXPECT_TRUE(m_pOut->ConnectionType() == *c.pExpected);
        EXPECT_TRUE(m_pIn->ConnectionType() == *c.pExpected);
        EXPECT_EQ(m_pOut->GetConnected(), static_cast<IPin*>(m_pIn));
        EXPECT_EQ(m_pIn->GetConnected(), static_cast<IPin*>(m_pOut));
        EXPECT_EQ(m_pOut->Disconnect(), S_OK);
        // S_OK here shows that the peer was still connected after our own Disconnect; otherwise it
        // would answer S_FALSE.
        EXPECT_EQ(m_pIn->Disconnect(), S_OK);
    }
}

TEST_F(BasePin, RefusalsAreUndoneAndReported) {
    struct Case {
        const char* name;
        bool bOutAccepts, bInAccepts;
        HRESULT hrComplete; // the connecting pin's CompleteConnect
        HRESULT hr;
    };
    // Plain type refusals from either side end in the general VFW_E_NO_ACCEPTABLE_TYPES, while a
    // failure of CompleteConnect keeps its own code, here E_ACCESSDENIED.
    const Case cases[] = {
        {"we refuse everything", false, true, S_OK, VFW_E_NO_ACCEPTABLE_TYPES},
        {"peer refuses everything", true, false, S_OK, VFW_E_NO_ACCEPTABLE_TYPES},
        {"our completion fails", true, true, E_ACCESSDENIED, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_pOut->SetOffered({kPcm, kFloat});
        m_pOut->bAcceptAll = c.bOutAccepts;
        m_pIn->bAcceptAll = c.bInAccepts;
        m_pOut->hrCompleteConnect = c.hrComplete;
        // The counter lives in the pin across rows, so without the reset an earlier row's
        // BreakConnect would satisfy the check below.
        m_pOut->cBreakConnect = 0;
        EXPECT_EQ(m_pOut->Connect(m_pIn, nullptr), c.hr);
        ExpectUnconnected();
        EXPECT_GE(m_pOut->cBreakConnect, 1);
        // The peer's reference taken for the attempt was given back.
        EXPECT_EQ(m_pSink->RefCount(), 1);
    }
}

TEST_F(BasePin, ConnectRefusalsBeforeAnyType) {
    // This output sits on the other filter, so the refusal below comes from the direction alone
    // and not from both pins sharing a filter.
    CCorePin* pOtherOut = m_pSink->AddPin(L"Out2", PINDIR_OUTPUT);
    pOtherOut->bAcceptAll = true;
    m_pOut->bAcceptAll = true;
    m_pOut->SetOffered({kPcm});
    EXPECT_EQ(m_pOut->Connect(pOtherOut, nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(m_pOut->Connect(nullptr, nullptr), E_POINTER);

    m_pIn->bAcceptAll = true;
    ASSERT_EQ(m_pOut->Connect(m_pIn, nullptr), S_OK);
    EXPECT_EQ(m_pOut->Connect(m_pIn, nullptr), VFW_E_ALREADY_CONNECTED);
    // Direction and type would both suit here; the refusal comes from m_pIn already having a peer.
    EXPECT_EQ(m_pIn->ReceiveConnection(pOtherOut, &kPcm), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(m_pOut->Disconnect(), S_OK);
    EXPECT_EQ(m_pIn->Disconnect(), S_OK);

    // While the filter runs no connection is made or broken.
    ASSERT_EQ(m_pOut->Connect(m_pIn, nullptr), S_OK);
    // Just the source runs. The refusals below therefore follow from the state of the calling
    // pin's own filter.
    ASSERT_EQ(m_pSource->Run(0), S_OK);
    EXPECT_EQ(m_pOut->Disconnect(), VFW_E_NOT_STOPPED);
    CCorePin* pSpare = m_pSource->AddPin(L"Spare", PINDIR_OUTPUT);
    // m_pIn is still connected, yet the answer is VFW_E_NOT_STOPPED: the state check decides
    // before the receiver's condition counts.
    EXPECT_EQ(pSpare->Connect(m_pIn, nullptr), VFW_E_NOT_STOPPED);
    EXPECT_EQ(m_pSource->Stop(), S_OK);
}

// Plays the connecting side by hand. m_pOut never learns of the connection, so m_pIn alone needs a
// Disconnect at the end.
TEST_F(BasePin, ReceiveConnectionChecks) {
    m_pIn->accepted = {kPcm};
    EXPECT_EQ(m_pIn->ReceiveConnection(nullptr, &kPcm), E_POINTER);
    EXPECT_EQ(m_pIn->ReceiveConnection(m_pOut, nullptr), E_POINTER);
    EXPECT_EQ(m_pIn->ReceiveConnection(m_pOut, &kFloat), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(m_pIn->IsConnected());
    EXPECT_EQ(m_pIn->ReceiveConnection(m_pOut, &kPcm), S_OK);
    // One call in total, so the refused attempts above never reached CompleteConnect.
    EXPECT_EQ(m_pIn->cCompleteConnect, 1);
    EXPECT_EQ(m_pIn->Disconnect(), S_OK);
}

TEST_F(BasePin, ConnectionQueries) {
    // The junk pointer, and the 0x55 fill below, show that a failing query clears its output and
    // does not merely leave it alone.
    IPin* pPeer = reinterpret_cast<IPin*>(0x1234);
    EXPECT_EQ(m_pOut->ConnectedTo(&pPeer), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(pPeer, nullptr);
    AM_MEDIA_TYPE mt;
    std::memset(&mt, 0x55, sizeof(mt));
    EXPECT_EQ(m_pOut->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
    AM_MEDIA_TYPE zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&mt, &zero, sizeof(mt)), 0);
    EXPECT_EQ(m_pOut->Disconnect(), S_FALSE);
    EXPECT_EQ(m_pOut->ConnectedTo(nullptr), E_POINTER);
    EXPECT_EQ(m_pOut->ConnectionMediaType(nullptr), E_POINTER);

    m_pOut->SetOffered({kPcm});
    m_pOut->bAcceptAll = m_pIn->bAcceptAll = true;
    ASSERT_EQ(m_pOut->Connect(m_pIn, nullptr), S_OK);
    EXPECT_EQ(m_pOut->ConnectedTo(&pPeer), S_OK);
    EXPECT_EQ(pPeer, static_cast<IPin*>(m_pIn));
    // ConnectedTo hands out a counted reference, which the caller has to give back or the sink
    // outlives TearDown.
    pPeer->Release();
    EXPECT_EQ(m_pOut->ConnectionMediaType(&mt), S_OK);
    EXPECT_TRUE(static_cast<CMediaType&>(mt) == kPcm);
    // The caller gets its own copy of the format block. FreeMediaType below releases that block
    // but not mt itself, which is on the stack.
    EXPECT_NE(mt.pbFormat, m_pOut->ConnectionType().pbFormat);
    FreeMediaType(mt);
}

TEST_F(BasePin, IdentityInfoAndCounting) {
    // A pin counts on its filter.
    m_pOut->AddRef();
    EXPECT_EQ(m_pSource->RefCount(), 2);
    m_pOut->Release();
    EXPECT_EQ(m_pSource->RefCount(), 1);

    CComRef<IQualityControl> pQc;
    ASSERT_EQ(m_pOut->QueryInterface(IID_IQualityControl, pQc.AsVoid()), S_OK);
    CComRef<IPin> pPin;
    ASSERT_EQ(pQc.As(IID_IPin, &pPin), S_OK);
    EXPECT_EQ(pPin, static_cast<IPin*>(m_pOut));
    pPin.Reset();
    pQc.Reset();
    void* pv = reinterpret_cast<void*>(0x1234);
    // Although the pin shares its filter's count, it does not answer for the filter's interfaces.
    EXPECT_EQ(m_pOut->QueryInterface(IID_IBaseFilter, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);

    PIN_INFO info;
    ASSERT_EQ(m_pOut->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(m_pSource));
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(std::wstring(info.achName), L"Out");
    // QueryPinInfo adds a reference to the filter it reports, and the caller owns it.
    info.pFilter->Release();

    LPWSTR pszId = nullptr;
    ASSERT_EQ(m_pOut->QueryId(&pszId), S_OK);
    EXPECT_EQ(std::wstring(pszId), L"Out");
    CoTaskMemFree(pszId);
    EXPECT_EQ(m_pOut->QueryId(nullptr), E_POINTER);

    // Starts with the opposite direction, so the check passes only if the call writes the value.
    PIN_DIRECTION dir = PINDIR_OUTPUT;
    EXPECT_EQ(m_pIn->QueryDirection(&dir), S_OK);
    EXPECT_EQ(dir, PINDIR_INPUT);
    EXPECT_EQ(m_pIn->QueryDirection(nullptr), E_POINTER);

    m_pIn->accepted = {kPcm};
    EXPECT_EQ(m_pIn->QueryAccept(&kPcm), S_OK);
    // A refused type is S_FALSE, which is a success code: a caller testing with SUCCEEDED would
    // take it for acceptance.
    EXPECT_EQ(m_pIn->QueryAccept(&kFloat), S_FALSE);
    EXPECT_EQ(m_pIn->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);
}

TEST_F(BasePin, NewSegmentIsStored) {
    EXPECT_EQ(m_pIn->NewSegment(10, 20, 0.5), S_OK);
    EXPECT_EQ(m_pIn->CurrentStartTime(), 10);
    EXPECT_EQ(m_pIn->CurrentStopTime(), 20);
    EXPECT_EQ(m_pIn->CurrentRate(), 0.5);
}

} // namespace
