// Output pin: connection to a recording sink, allocator negotiation in both
// directions, and what the delivery methods do without a peer.
#include "support/graph/test_sink.h"
#include "support/graph/test_source.h"

#include <gtest/gtest.h>

namespace {

// Connects a source's output pin directly to a sink that records the calls it receives, then
// checks those records, the allocator both sides agreed on and the results. Each test sets up the
// sink first if it needs to, because types and allocator are settled inside Connect. Disconnect
// acts on one pin only, so TearDown calls it on both; until then the connected pins hold
// references that would keep the filters alive. No object may remain after that.
class OutputPinTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pSource = CTestSource::Create();
        m_pSink = CTestSink::Create();
    }
    void TearDown() override {
        m_pSource->OutputPin()->Disconnect();
        m_pSink->InputPin()->Disconnect();
        EXPECT_EQ(0u, m_pSource->Release());
        EXPECT_EQ(0u, m_pSink->Release());
        EXPECT_EQ(0, CBaseObject::ObjectsActive());
    }
    // Passing no media type leaves the choice to the pins. The result is returned unchecked, since
    // one test expects a failure.
    HRESULT Connect() { return m_pSource->OutputPin()->Connect(m_pSink->InputPin(), NULL); }

    CTestSource* m_pSource = nullptr;
    CTestSink* m_pSink = nullptr;
};

TEST_F(OutputPinTest, ConnectsWithTheOfferedTypeAndTheSinksAllocator) {
    ASSERT_EQ(S_OK, Connect());

    std::vector<SinkEvent> events = m_pSink->Events();
    // Asserted, because the checks below index both entries. Their order matters: the type is
    // agreed before an allocator is chosen.
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(SinkCall::ReceiveConnection, events[0].call);
    EXPECT_EQ(MEDIATYPE_Audio, events[0].majortype);
    EXPECT_EQ(MEDIASUBTYPE_PCM, events[0].subtype);
    EXPECT_EQ(SinkCall::NotifyAllocator, events[1].call);
    ASSERT_NE(nullptr, m_pSink->OwnAllocator());
    EXPECT_EQ(m_pSink->OwnAllocator(), events[1].pAllocator);
    EXPECT_EQ(FALSE, events[1].bReadOnly);
    // Sized by DecideBufferSize before it was offered.
    TestSourceConfig config;
    // A default configuration holds the values the source was created with, so it serves as the
    // expectation.
    EXPECT_EQ(config.cBuffers, events[1].props.cBuffers);
    EXPECT_EQ(config.cbSample, events[1].props.cbBuffer);

    IPin* pPeer = NULL;
    ASSERT_EQ(S_OK, m_pSource->OutputPin()->ConnectedTo(&pPeer));
    EXPECT_EQ(m_pSink->InputPin(), pPeer);
    // ConnectedTo handed out a reference; kept, it would stop the sink from reaching 0 in
    // TearDown.
    pPeer->Release();
}

TEST_F(OutputPinTest, FallsBackToTheStandardAllocatorWhenTheSinkHasNone) {
    // Has to come before Connect, where the output pin asks the sink for an allocator.
    m_pSink->SetOwnAllocator(false);
    ASSERT_EQ(S_OK, Connect());

    EXPECT_EQ(nullptr, m_pSink->OwnAllocator());
    IMemAllocator* pNotified = m_pSink->NotifiedAllocator();
    ASSERT_NE(nullptr, pNotified);
    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(S_OK, pNotified->GetProperties(&props));
    TestSourceConfig config;
    EXPECT_EQ(config.cBuffers, props.cBuffers);
    EXPECT_EQ(config.cbSample, props.cbBuffer);
    // The sink hears of the final choice once, not of the attempt to use its own.
    EXPECT_EQ(1u, m_pSink->CountOf(SinkCall::NotifyAllocator));
}

// The sink's requirements reach DecideBufferSize: a larger count and an
// alignment are kept, the pin raises only what it needs.
TEST_F(OutputPinTest, SinkRequirementsReachTheAllocator) {
    ALLOCATOR_PROPERTIES req = {};
    req.cBuffers = 5;
    // Less than the source needs, so this is the value the pin has to raise; count and alignment
    // must come through as 5 and 16.
    req.cbBuffer = 100;
    req.cbAlign = 16;
    m_pSink->SetAllocatorRequirements(&req);
    ASSERT_EQ(S_OK, Connect());

    ALLOCATOR_PROPERTIES props = {};
    ASSERT_EQ(S_OK, m_pSink->NotifiedAllocator()->GetProperties(&props));
    EXPECT_EQ(5, props.cBuffers);
    EXPECT_EQ(TestSourceConfig().cbSample, props.cbBuffer);
    EXPECT_EQ(16, props.cbAlign);
}

TEST_F(OutputPinTest, RefusedTypeLeavesBothPinsUnconnected) {
    CMediaType other(&MEDIATYPE_Video);
    m_pSink->SetAcceptedType(&other);
    EXPECT_TRUE(FAILED(Connect()));

    // A junk value shows that the failing call clears the pointer.
    IPin* pPeer = reinterpret_cast<IPin*>(1);
    EXPECT_EQ(VFW_E_NOT_CONNECTED, m_pSource->OutputPin()->ConnectedTo(&pPeer));
    EXPECT_EQ(nullptr, pPeer);
    // The refusal ends the connection before any allocator is negotiated.
    EXPECT_EQ(0u, m_pSink->CountOf(SinkCall::NotifyAllocator));
}

TEST_F(OutputPinTest, DisconnectReleasesTheAllocatorAndAllowsAReconnection) {
    ASSERT_EQ(S_OK, Connect());
    IMemAllocator* pAlloc = m_pSink->OwnAllocator();
    // Paired with the Release below, which returns the count that remains; that is how the test
    // reads it.
    pAlloc->AddRef();
    // Held by the sink (own and notified) and by the output pin.
    EXPECT_EQ(3u, pAlloc->Release());

    // Each side drops its own part: the output pin its allocator reference, the sink the notified
    // one, 3 - 2 = 1.
    EXPECT_EQ(S_OK, m_pSource->OutputPin()->Disconnect());
    EXPECT_EQ(S_OK, m_pSink->InputPin()->Disconnect());
    pAlloc->AddRef();
    // Only the sink's own reference is left.
    EXPECT_EQ(1u, pAlloc->Release());

    // Succeeds only if the earlier connection left nothing behind on either pin.
    EXPECT_EQ(S_OK, Connect());
}

// Without a connection nothing reaches anybody, and the flow-control calls
// that only input pins receive are refused on an output pin.
TEST_F(OutputPinTest, DeliveryWithoutAPeer) {
    CTestStream* pStream = m_pSource->Stream();
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pStream->DeliverEndOfStream());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pStream->DeliverBeginFlush());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pStream->DeliverEndFlush());
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pStream->DeliverNewSegment(0, 10, 1.0));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, pStream->Deliver(NULL));
    IMediaSample* pSample = reinterpret_cast<IMediaSample*>(1);
    // With no allocator there is nothing to take a sample from; the junk pointer must come back
    // null.
    EXPECT_EQ(E_NOINTERFACE, pStream->GetDeliveryBuffer(&pSample, NULL, NULL, 0));
    EXPECT_EQ(nullptr, pSample);
    // The qualified name bypasses any override and runs the base class's own version, which needs
    // an allocator to commit.
    EXPECT_EQ(VFW_E_NO_ALLOCATOR, pStream->CBaseOutputPin::Active());

    // The same pin seen as a receiver: the calls above send to a peer, these would arrive from
    // one.
    IPin* pPin = m_pSource->OutputPin();
    EXPECT_EQ(E_UNEXPECTED, pPin->EndOfStream());
    EXPECT_EQ(E_UNEXPECTED, pPin->BeginFlush());
    EXPECT_EQ(E_UNEXPECTED, pPin->EndFlush());
}

TEST_F(OutputPinTest, DeliverCallsReachTheSinkInOrder) {
    ASSERT_EQ(S_OK, Connect());
    // Connecting already recorded two events; without this the indexes below would be off by two.
    m_pSink->ClearEvents();
    CTestStream* pStream = m_pSource->Stream();
    // Three different values, so that swapped arguments show in the recorded event.
    EXPECT_EQ(S_OK, pStream->DeliverNewSegment(10, 20, 2.0));
    EXPECT_EQ(S_OK, pStream->DeliverBeginFlush());
    EXPECT_EQ(S_OK, pStream->DeliverEndFlush());
    EXPECT_EQ(S_OK, pStream->DeliverEndOfStream());

    std::vector<SinkEvent> events = m_pSink->Events();
    ASSERT_EQ(4u, events.size());
    EXPECT_EQ(SinkCall::NewSegment, events[0].call);
    EXPECT_EQ(10, events[0].tStart);
    EXPECT_EQ(20, events[0].tStop);
    EXPECT_EQ(2.0, events[0].dRate);
    EXPECT_EQ(SinkCall::BeginFlush, events[1].call);
    EXPECT_EQ(SinkCall::EndFlush, events[2].call);
    EXPECT_EQ(SinkCall::EndOfStream, events[3].call);
}

} // namespace
