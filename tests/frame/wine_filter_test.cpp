// Our filter and pin in Wine's own filter graph: graph membership, events
// through the graph's IMediaEventSink, and a direct connection to Wine's Null
// Renderer made and broken by the graph.
#include "support/test_com.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// {C1F400A4-3F08-11D3-9F0B-006008039E37}
const CLSID kClsidNullRenderer = {
    0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};

// Clearing the pointer makes a second call do nothing, and lets TearDown pass a pointer that was
// never filled.
template <class T> void SafeRelease(T*& p) {
    if (p != nullptr) {
        p->Release();
        p = nullptr;
    }
}

class WineFilter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&m_pGraph)),
                  S_OK);
        m_pFilter = new CCoreFilter;
        // This is the test's own reference, taken before the graph adds its own. TearDown gives it
        // back with the Release that must return 0.
        m_pFilter->AddRef();
        // The fixture holds m_pOut without a reference of its own, so it may be used just as long
        // as m_pFilter lives.
        m_pOut = m_pFilter->AddPin(L"Out", PINDIR_OUTPUT);
        ASSERT_EQ(m_pGraph->AddFilter(m_pFilter, L"core source"), S_OK);
    }
    // The order matters: the graph must let go of the filter before the final Release can return
    // 0, and the COM objects must be gone before CoUninitialize.
    void TearDown() override {
        if (m_pGraph != nullptr) {
            EXPECT_EQ(m_pGraph->RemoveFilter(m_pFilter), S_OK);
        }
        SafeRelease(m_pGraph);
        EXPECT_EQ(m_pFilter->Release(), 0u);
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
        CoUninitialize();
    }

    IGraphBuilder* m_pGraph = nullptr;
    CCoreFilter* m_pFilter = nullptr;
    CCorePin* m_pOut = nullptr;
};

TEST_F(WineFilter, JoinsTheGraphAndSendsEvents) {
    FILTER_INFO info;
    ASSERT_EQ(m_pFilter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"core source");
    // COM promises a stable pointer for IUnknown alone, so the expected value is fetched as
    // IFilterGraph, the type that info.pGraph has, instead of comparing with m_pGraph.
    IFilterGraph* pExpected = nullptr;
    ASSERT_EQ(m_pGraph->QueryInterface(IID_IFilterGraph, reinterpret_cast<void**>(&pExpected)),
              S_OK);
    EXPECT_EQ(info.pGraph, pExpected);
    SafeRelease(pExpected);
    // QueryFilterInfo hands out a counted graph pointer, which the caller has to release.
    SafeRelease(info.pGraph);

    IBaseFilter* pFound = nullptr;
    ASSERT_EQ(m_pGraph->FindFilterByName(L"core source", &pFound), S_OK);
    EXPECT_EQ(pFound, static_cast<IBaseFilter*>(m_pFilter));
    SafeRelease(pFound);

    // An application event goes through the graph's sink to its queue.
    EXPECT_EQ(m_pFilter->NotifyEvent(EC_USER + 1, 11, 22), S_OK);
    IMediaEvent* pEvent = nullptr;
    ASSERT_EQ(m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&pEvent)), S_OK);
    LONG lCode = 0;
    LONG_PTR lParam1 = 0, lParam2 = 0;
    // The wait is limited to 5000 ms, so an event that never reaches the queue fails the test
    // instead of hanging it.
    ASSERT_EQ(pEvent->GetEvent(&lCode, &lParam1, &lParam2, 5000), S_OK);
    EXPECT_EQ(lCode, EC_USER + 1);
    EXPECT_EQ(lParam1, 11);
    EXPECT_EQ(lParam2, 22);
    pEvent->FreeEventParams(lCode, lParam1, lParam2);
    SafeRelease(pEvent);
}

TEST_F(WineFilter, ConnectsDirectlyToTheNullRenderer) {
    IBaseFilter* pRenderer = nullptr;
    ASSERT_EQ(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&pRenderer)),
              S_OK);
    ASSERT_EQ(m_pGraph->AddFilter(pRenderer, L"null renderer"), S_OK);
    IEnumPins* pEnum = nullptr;
    ASSERT_EQ(pRenderer->EnumPins(&pEnum), S_OK);
    IPin* pIn = nullptr;
    // The first pin is taken without checking its direction. A null fetched-count is allowed
    // because a single pin is requested.
    ASSERT_EQ(pEnum->Next(1, &pIn, nullptr), S_OK);
    SafeRelease(pEnum);

    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.wBitsPerSample = 16;
    // Two channels of 16 bits give 2 * 16 / 8 = 4 bytes a frame, and 44100 * 4 = 176400 bytes a
    // second.
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 176400;
    CMediaType mt;
    ASSERT_EQ(CreateAudioMediaType(&wfx, &mt, TRUE), S_OK);
    m_pOut->SetOffered({mt});
    m_pOut->accepted = {mt};

    ASSERT_EQ(m_pGraph->ConnectDirect(m_pOut, pIn, &mt), S_OK);
    IPin* pPeer = nullptr;
    ASSERT_EQ(m_pOut->ConnectedTo(&pPeer), S_OK);
    EXPECT_EQ(pPeer, pIn);
    SafeRelease(pPeer);
    AM_MEDIA_TYPE mtPeer;
    ASSERT_EQ(pIn->ConnectionMediaType(&mtPeer), S_OK);
    EXPECT_TRUE(static_cast<CMediaType&>(mtPeer) == mt);
    // mtPeer is a plain struct with no destructor, so the format block that ConnectionMediaType
    // allocated is freed by hand.
    FreeMediaType(mtPeer);

    // The graph breaks both sides; removing a filter disconnects it too.
    EXPECT_EQ(m_pGraph->Disconnect(m_pOut), S_OK);
    EXPECT_EQ(m_pGraph->Disconnect(pIn), S_OK);
    EXPECT_FALSE(m_pOut->IsConnected());
    // The second connection names no type, leaving the choice to the pins, and exists so that
    // RemoveFilter has something to break.
    ASSERT_EQ(m_pGraph->ConnectDirect(m_pOut, pIn, nullptr), S_OK);
    EXPECT_EQ(m_pGraph->RemoveFilter(pRenderer), S_OK);
    EXPECT_FALSE(m_pOut->IsConnected());
    SafeRelease(pIn);
    SafeRelease(pRenderer);
}

} // namespace
