// The real filter as a member of Wine's filter graph manager: found by name,
// its one pin enumerated and answering for itself.
#include "support/test_engine.h"
#include "wine/support/wine_graph.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WineGraphMembership, FoundByNameWithItsPin) {
    CTestEngine* pEngine = CTestEngine::Create();
    {
        CWineGraph g;
        ASSERT_EQ(g.Create(pEngine->Unknown()), S_OK);

        IBaseFilter* pFound = nullptr;
        ASSERT_EQ(g.Graph()->FindFilterByName(L"Korvane Tracks Reader", &pFound), S_OK);
        EXPECT_EQ(pFound, g.Filter());

        FILTER_INFO info{};
        ASSERT_EQ(pFound->QueryFilterInfo(&info), S_OK);
        EXPECT_EQ(std::wstring(info.achName), L"Korvane Tracks Reader");
        ASSERT_NE(info.pGraph, nullptr);
        IFilterGraph* pGraph = nullptr;
        // info.pGraph is an IFilterGraph pointer, so the graph is asked for that same interface
        // before the two addresses are compared.
        g.Graph()->QueryInterface(IID_IFilterGraph, reinterpret_cast<void**>(&pGraph));
        EXPECT_EQ(info.pGraph, pGraph);
        pGraph->Release();
        // QueryFilterInfo adds a reference to the graph it returns, and the caller must release
        // it.
        info.pGraph->Release();

        IEnumPins* pEnum = nullptr;
        ASSERT_EQ(pFound->EnumPins(&pEnum), S_OK);
        IPin* pins[2] = {};
        ULONG fetched = 0;
        // Asking for two pins and getting S_FALSE with one fetched shows that there is no second
        // pin.
        EXPECT_EQ(pEnum->Next(2, pins, &fetched), S_FALSE);
        ASSERT_EQ(fetched, 1u);
        pEnum->Release();

        PIN_INFO pin{};
        ASSERT_EQ(pins[0]->QueryPinInfo(&pin), S_OK);
        EXPECT_EQ(std::wstring(pin.achName), L"Audio output pin");
        EXPECT_EQ(pin.dir, PINDIR_OUTPUT);
        EXPECT_EQ(pin.pFilter, pFound);
        // QueryPinInfo likewise adds a reference to the filter.
        pin.pFilter->Release();
        LPWSTR id = nullptr;
        ASSERT_EQ(pins[0]->QueryId(&id), S_OK);
        EXPECT_EQ(std::wstring(id), L"Audio output pin");
        // The id string is allocated for the caller.
        CoTaskMemFree(id);
        pins[0]->Release();

        CLSID clsid{};
        EXPECT_EQ(pFound->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KvTracksReader));
        pFound->Release();

        // Starts as a non-null dummy address. Only the return code is checked, and the pointer is
        // not used afterwards.
        IBaseFilter* pMissing = reinterpret_cast<IBaseFilter*>(0x1234);
        EXPECT_EQ(g.Graph()->FindFilterByName(L"no such filter", &pMissing), VFW_E_NOT_FOUND);
    }
    // Any reference missed above would keep the filter, and through it the engine, alive and make
    // this count non-zero.
    EXPECT_EQ(pEngine->Release(), 0u);
}

} // namespace
