// CBaseFilter: interfaces, state changes reaching connected pins only, graph
// membership and events, the reference clock, FindPin and setup.
#include "support/com_held.h"
#include "support/graph/test_com.h"
#include "support/graph/test_graph.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Exercises a filter object directly, with one output pin connected to a peer filter and a spare
// pin left unconnected, so that counters on the pins show which of them a state change reached.
// SetUp builds and connects the pair; TearDown stops, disconnects both ends and releases both
// filters, expecting no references left and the count of live objects back where it began. Graphs
// and clocks are locals of the tests, so a test must detach them from the filter before it returns
// and give back every reference it was handed.
class BaseFilter : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before anything is created, so that the comparison in TearDown covers all that
        // SetUp and the test make.
        m_cBefore = CBaseObject::ObjectsActive();
        m_pFilter = new CCoreFilter;
        // A new filter starts with a count of 0; this reference is the one whose release in
        // TearDown must return 0.
        m_pFilter->AddRef();
        // The pin pointers carry no reference of their own: the pins belong to their filter and
        // are valid only while it lives.
        m_pOut = m_pFilter->AddPin(L"Out", PINDIR_OUTPUT);
        m_pSpare = m_pFilter->AddPin(L"Spare", PINDIR_OUTPUT);
        // A peer for m_pOut, so that exactly one pin is connected.
        m_pPeer = new CCoreFilter;
        m_pPeer->AddRef();
        m_pIn = m_pPeer->AddPin(L"In", PINDIR_INPUT);
        m_pIn->bAcceptAll = true;
        m_pOut->SetOffered({MakeType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, {1})});
        m_pOut->bAcceptAll = true;
        // No type is asked for, so the connection is made with the PCM type offered above, which
        // both ends are set to accept.
        ASSERT_EQ(m_pOut->Connect(m_pIn, nullptr), S_OK);
    }
    void TearDown() override {
        // The order matters: DirectShow pins refuse to disconnect while their filter is active,
        // and a connected pin holds a reference to its peer, which would keep the final releases
        // from reaching 0.
        EXPECT_EQ(m_pFilter->Stop(), S_OK);
        EXPECT_EQ(m_pOut->Disconnect(), S_OK);
        // Disconnect undoes only its own end, so each pin needs its own call.
        EXPECT_EQ(m_pIn->Disconnect(), S_OK);
        EXPECT_EQ(m_pPeer->Release(), 0u);
        EXPECT_EQ(m_pFilter->Release(), 0u);
        EXPECT_EQ(CBaseObject::ObjectsActive(), m_cBefore);
    }
    FILTER_STATE State() {
        // Starts as a value that is no state at all, so a GetState that writes nothing cannot pass
        // for State_Stopped, which is 0.
        FILTER_STATE fs = static_cast<FILTER_STATE>(-1);
        EXPECT_EQ(m_pFilter->GetState(0, &fs), S_OK);
        return fs;
    }

    LONG m_cBefore = 0;
    CCoreFilter* m_pFilter = nullptr;
    CCoreFilter* m_pPeer = nullptr;
    CCorePin* m_pOut = nullptr;
    CCorePin* m_pSpare = nullptr;
    CCorePin* m_pIn = nullptr;
};

TEST_F(BaseFilter, AnswersItsInterfacesWithOneIdentity) {
    const IID* iids[] = {&IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IAMovieSetup,
                         &IID_IUnknown};
    CComRef<IUnknown> pIdentity;
    ASSERT_EQ(m_pFilter->QueryInterface(IID_IUnknown, pIdentity.AsVoid()), S_OK);
    for (const IID* piid : iids) {
        CComRef<IUnknown> p;
        ASSERT_EQ(m_pFilter->QueryInterface(*piid, p.AsVoid()), S_OK);
        CComRef<IUnknown> pUnk;
        // The question goes through the interface just obtained, not through the filter, so each
        // one has to lead back to the same IUnknown.
        ASSERT_EQ(p.As(IID_IUnknown, &pUnk), S_OK);
        EXPECT_EQ(pUnk, pIdentity);
    }
    void* pv = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(m_pFilter->QueryInterface(IID_IPin, &pv), E_NOINTERFACE);
    EXPECT_EQ(pv, nullptr);
    pIdentity.Reset();

    CLSID clsid = GUID_NULL;
    EXPECT_EQ(m_pFilter->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CoreFilter));
    EXPECT_EQ(m_pFilter->GetClassID(nullptr), E_POINTER);
    EXPECT_EQ(m_pFilter->GetState(0, nullptr), E_POINTER);
}

TEST_F(BaseFilter, StateChangesReachConnectedPinsOnly) {
    // step, expected state, expected counts on the connected pin
    struct Step {
        // The counts are running totals since SetUp, not calls per step. "run from stopped" raises
        // cActive from 1 to 2 as well as cRun, because running a stopped filter activates its pins
        // first.
        const char* name;
        HRESULT (*change)(CCoreFilter*);
        FILTER_STATE state;
        int cActive, cRun, cInactive;
    };
    // Repeating a state adds no pin calls, and neither does pausing from running; only leaving or
    // entering the stopped state changes cActive and cInactive.
    const Step steps[] = {
        {"stop while stopped", [](CCoreFilter* f) { return f->Stop(); }, State_Stopped, 0, 0, 0},
        {"pause", [](CCoreFilter* f) { return f->Pause(); }, State_Paused, 1, 0, 0},
        {"pause again", [](CCoreFilter* f) { return f->Pause(); }, State_Paused, 1, 0, 0},
        {"run", [](CCoreFilter* f) { return f->Run(50); }, State_Running, 1, 1, 0},
        {"run again", [](CCoreFilter* f) { return f->Run(60); }, State_Running, 1, 1, 0},
        {"pause from running", [](CCoreFilter* f) { return f->Pause(); }, State_Paused, 1, 1, 0},
        {"stop", [](CCoreFilter* f) { return f->Stop(); }, State_Stopped, 1, 1, 1},
        {"run from stopped", [](CCoreFilter* f) { return f->Run(70); }, State_Running, 2, 2, 1},
        {"stop from running", [](CCoreFilter* f) { return f->Stop(); }, State_Stopped, 2, 2, 2},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.change(m_pFilter), S_OK);
        EXPECT_EQ(State(), s.state);
        EXPECT_EQ(static_cast<bool>(m_pFilter->IsActive()), s.state != State_Stopped);
        EXPECT_EQ(m_pOut->cActive, s.cActive);
        EXPECT_EQ(m_pOut->cRun, s.cRun);
        EXPECT_EQ(m_pOut->cInactive, s.cInactive);
    }
    // The start time of the last Run, still there after the final stop.
    EXPECT_EQ(m_pFilter->StartTime(), 70);
    EXPECT_EQ(m_pSpare->cActive + m_pSpare->cRun + m_pSpare->cInactive, 0);
}

TEST_F(BaseFilter, FailedActivationLeavesFilterStopped) {
    m_pOut->hrActive = E_OUTOFMEMORY;
    EXPECT_EQ(m_pFilter->Pause(), E_OUTOFMEMORY);
    EXPECT_EQ(State(), State_Stopped);
    // Run has to activate the pin first, so it fails with the same error and the pin's run call is
    // never reached.
    EXPECT_EQ(m_pFilter->Run(0), E_OUTOFMEMORY);
    EXPECT_EQ(State(), State_Stopped);
    EXPECT_EQ(m_pOut->cRun, 0);
}

TEST_F(BaseFilter, GraphMembershipNameAndEvents) {
    CTestGraph graph;
    FILTER_INFO info;
    // Filled with a nonzero pattern, so the empty name and null graph below must have been written
    // by the call.
    std::memset(&info, 0x55, sizeof(info));
    EXPECT_EQ(m_pFilter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.achName[0], 0);
    EXPECT_EQ(info.pGraph, nullptr);
    // Outside a graph there is no event sink to deliver to, and the caller is told so.
    EXPECT_EQ(m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);

    WCHAR name[] = L"source 1";
    EXPECT_EQ(m_pFilter->JoinFilterGraph(&graph, name), S_OK);
    // Neither the graph nor its event sink is counted by the filter.
    EXPECT_EQ(graph.RefCount(), 0);
    // Changing the caller's buffer after joining must not show in the filter's name: the filter
    // keeps a copy.
    name[0] = L'X';
    EXPECT_EQ(m_pFilter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), L"source 1");
    EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(&graph));
    // QueryFilterInfo adds a reference for its caller, who must release it. The graph's count
    // rises from 0 to 1 here, and no other reference is in it.
    EXPECT_EQ(graph.RefCount(), 1);
    info.pGraph->Release();

    // EC_COMPLETE names the filter as its second parameter; others pass through.
    EXPECT_EQ(m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
    EXPECT_EQ(m_pFilter->NotifyEvent(EC_ERRORABORT, E_FAIL, 7), S_OK);
    const std::vector<GraphEvent> events = graph.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].lCode, EC_COMPLETE);
    // The cast to IBaseFilter matters: with several base interfaces, the object's own address may
    // differ from the one the graph receives.
    EXPECT_EQ(events[0].lParam2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
    EXPECT_EQ(events[1].lCode, EC_ERRORABORT);
    EXPECT_EQ(events[1].lParam1, static_cast<LONG_PTR>(E_FAIL));
    EXPECT_EQ(events[1].lParam2, 7);

    // Leaving clears the name, the graph and the sink together. The filter holds the graph
    // uncounted, so it must leave before the local graph is destroyed.
    EXPECT_EQ(m_pFilter->JoinFilterGraph(nullptr, nullptr), S_OK);
    EXPECT_EQ(m_pFilter->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.achName[0], 0);
    EXPECT_EQ(info.pGraph, nullptr);
    EXPECT_EQ(m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
    EXPECT_EQ(graph.RefCount(), 0);
    EXPECT_EQ(m_pFilter->QueryFilterInfo(nullptr), E_POINTER);
}

TEST_F(BaseFilter, GraphWithoutEventSinkAndLongName) {
    CTestGraph graph(false);
    std::wstring longName(300, L'n');
    EXPECT_EQ(m_pFilter->JoinFilterGraph(&graph, longName.c_str()), S_OK);
    // Joining succeeds without a sink; only sending events fails, just as it does outside a graph.
    EXPECT_EQ(m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
    FILTER_INFO info;
    EXPECT_EQ(m_pFilter->QueryFilterInfo(&info), S_OK);
    // The 300 characters are cut to what achName holds, MAX_FILTER_NAME less one for the
    // terminator.
    EXPECT_EQ(std::wstring(info.achName), std::wstring(MAX_FILTER_NAME - 1, L'n'));
    info.pGraph->Release();
    EXPECT_EQ(m_pFilter->JoinFilterGraph(nullptr, nullptr), S_OK);
}

TEST_F(BaseFilter, SyncSourceIsCounted) {
    // Both clocks start with a count of 1, so 2 means that the filter holds one reference.
    CFakeClock first, second;
    IReferenceClock* pClock = reinterpret_cast<IReferenceClock*>(0x1234);
    EXPECT_EQ(m_pFilter->GetSyncSource(&pClock), S_OK);
    EXPECT_EQ(pClock, nullptr);

    EXPECT_EQ(m_pFilter->SetSyncSource(&first), S_OK);
    EXPECT_EQ(first.cRef, 2);
    // Setting the second clock releases the first (2 to 1) and counts the new one (1 to 2).
    EXPECT_EQ(m_pFilter->SetSyncSource(&second), S_OK);
    EXPECT_EQ(first.cRef, 1);
    EXPECT_EQ(second.cRef, 2);
    EXPECT_EQ(m_pFilter->GetSyncSource(&pClock), S_OK);
    EXPECT_EQ(pClock, static_cast<IReferenceClock*>(&second));
    // One reference each for the test, the filter and the caller of GetSyncSource, who must
    // release the last.
    EXPECT_EQ(second.cRef, 3);
    pClock->Release();
    // A null clock is a valid setting that gives up the held one, unlike the null out-pointer
    // below.
    EXPECT_EQ(m_pFilter->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(second.cRef, 1);
    EXPECT_EQ(m_pFilter->GetSyncSource(nullptr), E_POINTER);
}

TEST_F(BaseFilter, FindPinByName) {
    IPin* pPin = nullptr;
    EXPECT_EQ(m_pFilter->FindPin(L"Spare", &pPin), S_OK);
    EXPECT_EQ(pPin, static_cast<IPin*>(m_pSpare));
    // FindPin returns a counted pointer; keeping it would make the filter's last release in
    // TearDown miss 0.
    pPin->Release();
    pPin = reinterpret_cast<IPin*>(0x1234);
    // Names are matched whole and with case.
    for (LPCWSTR pszMissing : {L"spare", L"Spar", L"Spare ", L""}) {
        EXPECT_EQ(m_pFilter->FindPin(pszMissing, &pPin), VFW_E_NOT_FOUND);
        // A failed search must write NULL over the junk pointer, so a caller never releases a
        // stale one.
        EXPECT_EQ(pPin, nullptr);
    }
    EXPECT_EQ(m_pFilter->FindPin(L"Out", nullptr), E_POINTER);
}

TEST_F(BaseFilter, SetupRegistersNothing) {
    EXPECT_EQ(m_pFilter->Register(), S_FALSE);
    EXPECT_EQ(m_pFilter->Unregister(), S_FALSE);
    const AMOVIESETUP_FILTER setup = {&CLSID_CoreFilter, L"core", MERIT_DO_NOT_USE, 0, nullptr};
    // The same two calls answer differently once there is setup data: S_FALSE means nothing to
    // register, E_NOTIMPL that registering it is not supported.
    m_pFilter->pSetup = &setup;
    EXPECT_EQ(m_pFilter->Register(), E_NOTIMPL);
    EXPECT_EQ(m_pFilter->Unregister(), E_NOTIMPL);
    EXPECT_EQ(m_pFilter->QueryVendorInfo(nullptr), E_NOTIMPL);
}

} // namespace
