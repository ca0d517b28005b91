// Our filter and pin in Wine's own filter graph: graph membership, events
// through the graph's IMediaEventSink, and a direct connection to Wine's Null
// Renderer made and broken by the graph.
#include "platform/com_apartment.h"
#include "platform/com_ref.h"
#include "platform/graph_filter_ids.h"
#include "support/graph/test_com.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts a CCoreFilter with one output pin into a real Wine filter graph and checks naming, events,
// connecting and disconnecting from both sides. SetUp creates the graph, the filter and its pin,
// and the tests work through m_pGraph, m_pFilter and m_pOut. The filter is held by a raw pointer
// with one reference of its own, so TearDown takes it out of the graph, releases the graph, and
// only then expects the last Release to return zero with no object left alive.
class WineFilter : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(m_com.Result()));
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, m_pGraph.AsVoid()),
                  S_OK);
        m_pFilter = new CCoreFilter;
        m_pFilter->AddRef();
        m_pOut = m_pFilter->AddPin(L"Out", PINDIR_OUTPUT);
        ASSERT_EQ(m_pGraph->AddFilter(m_pFilter, L"core source"), S_OK);
    }
    void TearDown() override {
        if (m_pGraph) {
            EXPECT_EQ(m_pGraph->RemoveFilter(m_pFilter), S_OK);
        }
        m_pGraph.Reset();
        EXPECT_EQ(m_pFilter->Release(), 0u);
        EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
    }

    CComApartmentScope m_com{COINIT_MULTITHREADED}; // first made, last gone
    CComRef<IGraphBuilder> m_pGraph;
    CCoreFilter* m_pFilter = nullptr;
    CCorePin* m_pOut = nullptr;
};

TEST_F(WineFilter, JoinsTheGraphAndSendsEvents) {
    FILTER_INFO info;
    ASSERT_EQ(m_pFilter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"core source");
    CComRef<IFilterGraph> pGraph;
    *&pGraph = info.pGraph; // QueryFilterInfo's reference
    // The fixture holds an IGraphBuilder, so the graph is asked for the same interface that
    // QueryFilterInfo handed out before the pointers are compared.
    CComRef<IFilterGraph> pExpected;
    ASSERT_EQ(m_pGraph->QueryInterface(IID_IFilterGraph, pExpected.AsVoid()), S_OK);
    EXPECT_EQ(pGraph.Get(), pExpected.Get());

    CComRef<IBaseFilter> pFound;
    ASSERT_EQ(m_pGraph->FindFilterByName(L"core source", &pFound), S_OK);
    EXPECT_EQ(pFound.Get(), static_cast<IBaseFilter*>(m_pFilter));

    // An application event goes through the graph's sink to its queue.
    EXPECT_EQ(m_pFilter->NotifyEvent(EC_USER + 1, 11, 22), S_OK);
    CComRef<IMediaEvent> pEvent;
    ASSERT_EQ(m_pGraph->QueryInterface(IID_IMediaEvent, pEvent.AsVoid()), S_OK);
    LONG lCode = 0;
    LONG_PTR lParam1 = 0, lParam2 = 0;
    // Waits up to 5 seconds; the first event taken from the queue must be the one just sent.
    ASSERT_EQ(pEvent->GetEvent(&lCode, &lParam1, &lParam2, 5000), S_OK);
    EXPECT_EQ(lCode, EC_USER + 1);
    EXPECT_EQ(lParam1, 11);
    EXPECT_EQ(lParam2, 22);
    pEvent->FreeEventParams(lCode, lParam1, lParam2);
}

TEST_F(WineFilter, ConnectsDirectlyToTheNullRenderer) {
    CComRef<IBaseFilter> pRenderer;
    ASSERT_EQ(CoCreateInstance(kClsidNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               pRenderer.AsVoid()),
              S_OK);
    ASSERT_EQ(m_pGraph->AddFilter(pRenderer.Get(), L"null renderer"), S_OK);
    CComRef<IPin> pIn;
    {
        CComRef<IEnumPins> pEnum;
        ASSERT_EQ(pRenderer->EnumPins(&pEnum), S_OK);
        ASSERT_EQ(pEnum->Next(1, &pIn, nullptr), S_OK);
    }

    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 44100;
    wfx.wBitsPerSample = 16;
    // 2 channels of 16 bits make 2 * 16 / 8 = 4 bytes a frame, and 44100 * 4 = 176400 bytes a
    // second.
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 176400;
    CMediaType mt;
    ASSERT_EQ(CreateAudioMediaType(&wfx, &mt, TRUE), S_OK);
    m_pOut->SetOffered({mt});
    m_pOut->accepted = {mt};

    ASSERT_EQ(m_pGraph->ConnectDirect(m_pOut, pIn.Get(), &mt), S_OK);
    {
        CComRef<IPin> pPeer;
        ASSERT_EQ(m_pOut->ConnectedTo(&pPeer), S_OK);
        EXPECT_EQ(pPeer.Get(), pIn.Get());
    }
    AM_MEDIA_TYPE mtPeer;
    ASSERT_EQ(pIn->ConnectionMediaType(&mtPeer), S_OK);
    EXPECT_TRUE(static_cast<CMediaType&>(mtPeer) == mt);
    // ConnectionMediaType fills in a copy whose format block belongs to the caller.
    FreeMediaType(mtPeer);

    // The graph breaks both sides; removing a filter disconnects it too.
    EXPECT_EQ(m_pGraph->Disconnect(m_pOut), S_OK);
    // Disconnect breaks only the pin it is given, so the renderer's side needs its own call before
    // the pins can be connected again.
    EXPECT_EQ(m_pGraph->Disconnect(pIn.Get()), S_OK);
    EXPECT_FALSE(m_pOut->IsConnected());
    // No type is passed this time, so the two pins have to agree on one themselves.
    ASSERT_EQ(m_pGraph->ConnectDirect(m_pOut, pIn.Get(), nullptr), S_OK);
    // pRenderer and pIn still hold references, so it is the removal that ends the connection, not
    // the renderer's destruction.
    EXPECT_EQ(m_pGraph->RemoveFilter(pRenderer.Get()), S_OK);
    EXPECT_FALSE(m_pOut->IsConnected());
}

} // namespace
