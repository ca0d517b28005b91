// What the filter pushes into its stream, and how it keeps the password:
// checked on the objects themselves, linked in.
#include "support/filter_rig.h"

#include <gtest/gtest.h>

#include <cstring>

// Gives the tests the filter's own values, to set against the stream's copy. Password returns the
// stored characters themselves, so the bytes behind the terminator can be examined too.
class CKvTracksReaderProbe {
public:
    static const char* Password(CKvTracksReader* p) { return p->m_szPassword; }
    static float Rate(CKvTracksReader* p) { return p->m_fRate; }
};

namespace {

// A filter made by its creation function, held by one non-delegating
// reference for the length of a test.
class FilterObject : public FilterRigTest {
protected:
    // The rig has to be set up before a filter can be created in it. A failed assertion here keeps
    // the test body from running with a null stream.
    void SetUp() override {
        FilterRigTest::SetUp();
        ASSERT_EQ(CreateFilter(), S_OK);
        m_pStream = Stream();
        ASSERT_NE(m_pStream, nullptr);
    }

    // Not released by this class; it is used while m_pFilter is alive.
    CKvTracksStream* m_pStream = nullptr;
};

TEST_F(FilterObject, RateAndBufferDurationReachTheStream) {
    EXPECT_EQ(CKvTracksStreamProbe::Rate(m_pStream), 1.0f);
    EXPECT_EQ(m_pFilter->SetPlaybackRate(0.5f), S_OK);
    EXPECT_EQ(CKvTracksStreamProbe::Rate(m_pStream), 0.5f);
    EXPECT_EQ(CKvTracksReaderProbe::Rate(m_pFilter), 0.5f);
    EXPECT_EQ(m_pFilter->SetPlaybackRate(-2.0f), S_OK) << "no range check";
    EXPECT_EQ(CKvTracksStreamProbe::Rate(m_pStream), -2.0f);

    // The flag tells the default of 1000 from a duration that was set, which the value alone could
    // not.
    EXPECT_EQ(CKvTracksStreamProbe::BufferDurationSet(m_pStream), FALSE);
    EXPECT_EQ(CKvTracksStreamProbe::BufferDuration(m_pStream), 1000u);
    EXPECT_EQ(m_pFilter->SetBufferDuration(250), S_OK);
    EXPECT_EQ(CKvTracksStreamProbe::BufferDuration(m_pStream), 250u);
    EXPECT_EQ(CKvTracksStreamProbe::BufferDurationSet(m_pStream), TRUE);
}

TEST_F(FilterObject, StopRequestAndFilterStopRaiseTheStreamFlag) {
    EXPECT_EQ(CKvTracksStreamProbe::StopRequested(m_pStream), FALSE);
    EXPECT_EQ(m_pFilter->RequestStop(), S_OK);
    EXPECT_EQ(CKvTracksStreamProbe::StopRequested(m_pStream), TRUE);
}

TEST_F(FilterObject, FilterStopRaisesTheStopRequestAfterTheBaseStop) {
    // A stopped filter stays stopped; the request is raised regardless.
    EXPECT_EQ(m_pFilter->Stop(), S_OK);
    EXPECT_EQ(CKvTracksStreamProbe::StopRequested(m_pStream), TRUE);
    // Starts as a state other than the expected one, so GetState must really write it.
    FILTER_STATE state = State_Running;
    EXPECT_EQ(m_pFilter->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(FilterObject, ReplacedPasswordLeavesNoTrace) {
    ASSERT_EQ(m_pFilter->SetPassword("0123456789abcdef"), S_OK);
    ASSERT_EQ(m_pFilter->SetPassword("wxyz"), S_OK);
    const char* stored = CKvTracksReaderProbe::Password(m_pFilter);
    EXPECT_STREQ(stored, "wxyz");
    // "wxyz" and its terminator cover bytes 0 to 4, while the old 16 characters and theirs covered
    // 0 to 16. A plain string copy would leave "56789abcdef" readable in bytes 5 to 15.
    for (size_t i = 5; i < 17; ++i) {
        EXPECT_EQ(stored[i], '\0') << "byte " << i << " of the old password survived";
    }
    // Three characters are too few. The check has to come before the old password is wiped, or a
    // refused call would lose it.
    EXPECT_EQ(m_pFilter->SetPassword("abc"), E_INVALIDARG);
    EXPECT_STREQ(CKvTracksReaderProbe::Password(m_pFilter), "wxyz")
        << "a refused one changes nothing";
}

} // namespace
