// The real filter as a member of Wine's filter graph manager: found by name,
// its one pin enumerated and answering for itself.
#include "support/com_held.h"
#include "support/test_engine.h"
#include "wine/support/wine_graph.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Looks up the real filter in Wine's graph by name and checks that the graph, the filter and its
// single pin agree about one another: names, direction, owner and class ID. References handed out
// by the info calls are adopted into CComRef, and most are dropped as soon as they have been
// compared. The inner block then destroys the graph, so that the final ReleaseHeld can show that
// nothing still holds the engine.
TEST(WineGraphMembership, FoundByNameWithItsPin) {
    CComRef<CTestEngine> pEngine = AdoptRef(CTestEngine::Create());
    {
        CWineGraph g;
        ASSERT_EQ(g.Create(pEngine->Unknown()), S_OK);

        CComRef<IBaseFilter> pFound;
        ASSERT_EQ(g.Graph()->FindFilterByName(L"Korvane Tracks Reader", &pFound), S_OK);
        EXPECT_EQ(pFound, g.Filter());

        FILTER_INFO info{};
        ASSERT_EQ(pFound->QueryFilterInfo(&info), S_OK);
        EXPECT_EQ(std::wstring(info.achName), L"Korvane Tracks Reader");
        CComRef<IFilterGraph> pInfoGraph = AdoptRef(info.pGraph);
        ASSERT_NE(pInfoGraph, nullptr);
        CComRef<IFilterGraph> pGraph;
        g.Graph()->QueryInterface(IID_IFilterGraph, pGraph.AsVoid());
        EXPECT_EQ(pInfoGraph, pGraph);
        pGraph.Reset();
        pInfoGraph.Reset();

        CComRef<IEnumPins> pEnum;
        ASSERT_EQ(pFound->EnumPins(&pEnum), S_OK);
        IPin* pins[2] = {};
        ULONG fetched = 0;
        // Asking for two pins when there is one must give S_FALSE and a count of 1.
        EXPECT_EQ(pEnum->Next(2, pins, &fetched), S_FALSE);
        // Both slots are adopted before the ASSERT, so a failure there does not leak a pin.
        CComRef<IPin> pPin = AdoptRef(pins[0]);
        CComRef<IPin> pBeyond = AdoptRef(pins[1]); // NULL, unless Next wrote past the count
        ASSERT_EQ(fetched, 1u);
        pEnum.Reset();

        PIN_INFO pin{};
        ASSERT_EQ(pPin->QueryPinInfo(&pin), S_OK);
        CComRef<IBaseFilter> pPinFilter = AdoptRef(pin.pFilter);
        EXPECT_EQ(std::wstring(pin.achName), L"Audio output pin");
        EXPECT_EQ(pin.dir, PINDIR_OUTPUT);
        EXPECT_EQ(pPinFilter, pFound);
        pPinFilter.Reset();
        LPWSTR id = nullptr;
        ASSERT_EQ(pPin->QueryId(&id), S_OK);
        EXPECT_EQ(std::wstring(id), L"Audio output pin");
        // QueryId allocates the string with the COM task allocator, and the caller frees it.
        CoTaskMemFree(id);
        pPin.Reset();

        CLSID clsid{};
        EXPECT_EQ(pFound->GetClassID(&clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KvTracksReader));
        pFound.Reset();

        IBaseFilter* pMissing = reinterpret_cast<IBaseFilter*>(0x1234);
        EXPECT_EQ(g.Graph()->FindFilterByName(L"no such filter", &pMissing), VFW_E_NOT_FOUND);
    }
    EXPECT_EQ(ReleaseHeld(pEngine), 0u);
}

} // namespace
