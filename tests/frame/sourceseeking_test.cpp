// The seeking store on its own: capabilities, time formats, conversions,
// SetPositions' flags and the order of the change notifications.
#include "frame/sourceseeking.h"
#include "support/watchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Drives a seeking store through its public methods and watches which changes it announces.
// CRecordingSeeking overrides the three change hooks: they log their name, read the store from a
// second thread and return a result the test has chosen. Tests put known numbers in with
// SetStored, call a setter, then read the values back and compare the log. In SetPositions the
// order to keep is validate, store, then notify with the lock released, stop before start.
const LONGLONG kNoEnd = 0x3FFFFFFFFFFFFFFFLL;

// Records each change notification and answers with a chosen result. Each
// notification also reads the store from another thread, which would hang
// if the store still held its lock while notifying.
class CRecordingSeeking : public CSourceSeeking {
public:
    // The base constructor runs before m_lock is constructed, so at that point it may keep the
    // address but not enter the lock.
    CRecordingSeeking() : CSourceSeeking(TEXT("recording seeking"), NULL, NULL, &m_lock) {}

    // Writes the base's fields directly, so no hook runs and nothing is logged. It takes no lock;
    // the reader threads have been joined by the time a test calls it.
    void SetStored(LONGLONG llStart, LONGLONG llStop, LONGLONG llDuration) {
        m_rtStart = llStart;
        m_rtStop = llStop;
        m_rtDuration = llDuration;
    }

    // Names of the hooks in the order they ran.
    std::vector<std::string> calls;
    // What each hook answers; a test sets these to see which result reaches the caller.
    HRESULT hrStart = S_OK;
    HRESULT hrStop = S_OK;
    HRESULT hrRate = S_OK;

protected:
    HRESULT ChangeStart() override { return Note("start", hrStart); }
    HRESULT ChangeStop() override { return Note("stop", hrStop); }
    HRESULT ChangeRate() override { return Note("rate", hrRate); }

private:
    HRESULT Note(const char* pszWhat, HRESULT hr) {
        calls.push_back(pszWhat);
        // A second thread is needed because a critical section lets its owner enter again: a read
        // on this thread would succeed even with the lock held.
        std::thread reader([this] {
            LONGLONG llDuration = 0;
            GetDuration(&llDuration);
        });
        // Waits for the read to finish, so the hook returns only if the lock was free, and no
        // reader outlives the call.
        reader.join();
        return hr;
    }

    CCritSec m_lock;
};

class SourceSeekingTest : public ::testing::Test {
protected:
    void SetUp() override { m_pSeeking = new CRecordingSeeking(); }
    void TearDown() override {
        // Deleted directly, as no test takes a reference on the store.
        delete m_pSeeking;
        EXPECT_EQ(0, CBaseObject::ObjectsActive());
    }
    CRecordingSeeking* m_pSeeking = nullptr;
};

TEST_F(SourceSeekingTest, StartsWithTheWholeRangeAtNormalRate) {
    // Preset to -1, a value none of the getters should return, so an unwritten result shows.
    LONGLONG llStart = -1, llStop = -1, llDuration = -1, llPreroll = -1;
    EXPECT_EQ(S_OK, m_pSeeking->GetPositions(&llStart, &llStop));
    EXPECT_EQ(S_OK, m_pSeeking->GetDuration(&llDuration));
    EXPECT_EQ(S_OK, m_pSeeking->GetPreroll(&llPreroll));
    EXPECT_EQ(0, llStart);
    // A fresh store has no known end, so stop and duration both hold kNoEnd, half the largest
    // LONGLONG, rounded down.
    EXPECT_EQ(kNoEnd, llStop);
    EXPECT_EQ(kNoEnd, llDuration);
    EXPECT_EQ(0, llPreroll);
    double dRate = 0;
    EXPECT_EQ(S_OK, m_pSeeking->GetRate(&dRate));
    EXPECT_EQ(1.0, dRate);
    // Only the worker knows where the stream is.
    LONGLONG llCurrent = 0;
    EXPECT_EQ(E_NOTIMPL, m_pSeeking->GetCurrentPosition(&llCurrent));
}

TEST_F(SourceSeekingTest, Capabilities) {
    DWORD dwCaps = 0;
    ASSERT_EQ(S_OK, m_pSeeking->GetCapabilities(&dwCaps));
    // 0x01 + 0x02 + 0x04 + 0x10 + 0x20 = 0x37. The missing 0x08 is the current position, which the
    // store cannot tell.
    EXPECT_EQ(0x37u, dwCaps);
    EXPECT_EQ(static_cast<DWORD>(AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                 AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetStopPos |
                                 AM_SEEKING_CanGetDuration),
              dwCaps);

    struct Case {
        DWORD dwAsked;
        HRESULT hr;
    };
    // S_OK needs all the bits asked for: 0x3F fails on 0x08 alone, and playing backwards fails
    // even next to a supported flag. Asking for nothing is met trivially.
    for (const Case& c : {Case{0x37, S_OK}, Case{AM_SEEKING_CanSeekAbsolute, S_OK}, Case{0, S_OK},
                          Case{AM_SEEKING_CanGetCurrentPos, S_FALSE}, Case{0x3F, S_FALSE},
                          Case{AM_SEEKING_CanPlayBackwards | AM_SEEKING_CanGetDuration, S_FALSE}}) {
        SCOPED_TRACE(c.dwAsked);
        // The call takes a pointer to a modifiable value, which the constant case cannot give.
        DWORD dw = c.dwAsked;
        EXPECT_EQ(c.hr, m_pSeeking->CheckCapabilities(&dw));
    }
}

TEST_F(SourceSeekingTest, MediaTimeIsTheOnlyTimeFormat) {
    GUID format = GUID_NULL;
    EXPECT_EQ(S_OK, m_pSeeking->QueryPreferredFormat(&format));
    EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);
    // Cleared again, so that the second getter has to write the format itself.
    format = GUID_NULL;
    EXPECT_EQ(S_OK, m_pSeeking->GetTimeFormat(&format));
    EXPECT_EQ(TIME_FORMAT_MEDIA_TIME, format);

    for (const GUID* pFormat : {&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_NONE, &TIME_FORMAT_FRAME,
                                &TIME_FORMAT_BYTE, &TIME_FORMAT_SAMPLE, &TIME_FORMAT_FIELD}) {
        const bool bMedia = *pFormat == TIME_FORMAT_MEDIA_TIME;
        // The two questions answer S_FALSE for a foreign format, which is no failure code; trying
        // to set one is an error.
        EXPECT_EQ(bMedia ? S_OK : S_FALSE, m_pSeeking->IsFormatSupported(pFormat));
        EXPECT_EQ(bMedia ? S_OK : S_FALSE, m_pSeeking->IsUsingTimeFormat(pFormat));
        EXPECT_EQ(bMedia ? S_OK : E_INVALIDARG, m_pSeeking->SetTimeFormat(pFormat));
    }
}

TEST_F(SourceSeekingTest, ConvertTimeFormatCopiesMediaTimeOnly) {
    struct Case {
        const GUID* pTarget;
        const GUID* pSource;
        HRESULT hr;
    };
    // A null format stands for the one in use, media time. One foreign side is enough to refuse,
    // even when source and target are the same format.
    const Case cases[] = {
        {NULL, NULL, S_OK},
        {&TIME_FORMAT_MEDIA_TIME, NULL, S_OK},
        {NULL, &TIME_FORMAT_MEDIA_TIME, S_OK},
        {&TIME_FORMAT_MEDIA_TIME, &TIME_FORMAT_MEDIA_TIME, S_OK},
        {&TIME_FORMAT_FRAME, NULL, E_INVALIDARG},
        {NULL, &TIME_FORMAT_SAMPLE, E_INVALIDARG},
        {&TIME_FORMAT_BYTE, &TIME_FORMAT_BYTE, E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // Keeps its -7 when the conversion is refused, so the call must not write before it has
        // checked both formats.
        LONGLONG llTarget = -7;
        EXPECT_EQ(c.hr, m_pSeeking->ConvertTimeFormat(&llTarget, c.pTarget, 12345, c.pSource));
        EXPECT_EQ(c.hr == S_OK ? 12345 : -7, llTarget);
    }
    // The formats may be null, the result pointer may not.
    EXPECT_EQ(E_POINTER, m_pSeeking->ConvertTimeFormat(NULL, NULL, 1, NULL));
}

// Stored start 100, stop 1000; each row sets positions from there.
TEST_F(SourceSeekingTest, SetPositionsFlags) {
    const DWORD kAbs = AM_SEEKING_AbsolutePositioning;
    const DWORD kRel = AM_SEEKING_RelativePositioning;
    const DWORD kInc = AM_SEEKING_IncrementalPositioning;
    struct Case {
        const char* name;
        // Whether a pointer is passed at all. Flags with a null pointer are an error, while a
        // pointer whose flags are 0 is ignored, as the stop in "absolute start" shows.
        bool bStartPtr;
        LONGLONG llStart;
        DWORD dwStartFlags;
        bool bStopPtr;
        LONGLONG llStop;
        DWORD dwStopFlags;
        HRESULT hr;
        LONGLONG llStartAfter;
        LONGLONG llStopAfter;
        // The notifications expected, in order; empty when nothing was changed or the call was
        // refused.
        std::vector<std::string> calls;
    };
    // Relative values add to the stored ones: 100 - 50 = 50 for the start, 1000 - 100 = 900 for
    // the stop. An incremental stop counts from the start set in the same call, 200 + 300 = 500,
    // not from the old 100. The start tolerates the key frame flag, but the stop refuses the extra
    // flags tried here.
    const Case cases[] = {
        {"nothing", false, 0, 0, false, 0, 0, S_OK, 100, 1000, {}},
        {"absolute start", true, 200, kAbs, true, 0, 0, S_OK, 200, 1000, {"start"}},
        {"relative start", true, -50, kRel, false, 0, 0, S_OK, 50, 1000, {"start"}},
        {"start with key frame",
         true,
         200,
         kAbs | AM_SEEKING_SeekToKeyFrame,
         false,
         0,
         0,
         S_OK,
         200,
         1000,
         {"start"}},
        {"incremental start", true, 200, kInc, false, 0, 0, E_INVALIDARG, 100, 1000, {}},
        {"start flags without positioning",
         true,
         200,
         AM_SEEKING_ReturnTime,
         false,
         0,
         0,
         E_INVALIDARG,
         100,
         1000,
         {}},
        {"absolute stop", false, 0, 0, true, 500, kAbs, S_OK, 100, 500, {"stop"}},
        {"relative stop", false, 0, 0, true, -100, kRel, S_OK, 100, 900, {"stop"}},
        {"incremental stop from the new start",
         true,
         200,
         kAbs,
         true,
         300,
         kInc,
         S_OK,
         200,
         500,
         {"stop", "start"}},
        {"stop with extra flags",
         false,
         0,
         0,
         true,
         500,
         kAbs | AM_SEEKING_ReturnTime,
         E_INVALIDARG,
         100,
         1000,
         {}},
        {"bad stop keeps a good start",
         true,
         200,
         kAbs,
         true,
         500,
         kAbs | AM_SEEKING_Segment,
         E_INVALIDARG,
         100,
         1000,
         {}},
        {"start flags without pointer", false, 0, kAbs, false, 0, 0, E_POINTER, 100, 1000, {}},
        {"stop flags without pointer", false, 0, 0, false, 0, kAbs, E_POINTER, 100, 1000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from the same numbers, since the rows before may have moved them.
        m_pSeeking->SetStored(100, 1000, 2000);
        m_pSeeking->calls.clear();
        // Copies, because the call takes pointers to modifiable values and the table is constant.
        LONGLONG llStart = c.llStart, llStop = c.llStop;
        EXPECT_EQ(c.hr, m_pSeeking->SetPositions(c.bStartPtr ? &llStart : NULL, c.dwStartFlags,
                                                 c.bStopPtr ? &llStop : NULL, c.dwStopFlags));
        LONGLONG llStartAfter = -1, llStopAfter = -1;
        EXPECT_EQ(S_OK, m_pSeeking->GetPositions(&llStartAfter, &llStopAfter));
        // On refused rows both values must be the old ones. A good start of 200 is dropped when
        // the stop is bad, so both halves are checked before either is stored.
        EXPECT_EQ(c.llStartAfter, llStartAfter);
        EXPECT_EQ(c.llStopAfter, llStopAfter);
        EXPECT_EQ(c.calls, m_pSeeking->calls);
    }
}

// The result is ChangeStart's when it ran, otherwise ChangeStop's.
TEST_F(SourceSeekingTest, SetPositionsReturnsTheLastNotificationsResult) {
    // Covers this scope, in which a lock held during a hook would leave the reader thread waiting.
    CWatchdog watchdog("notifications outside the lock");
    LONGLONG llStart = 10, llStop = 20;
    m_pSeeking->hrStop = E_ABORT;
    // Without start flags only the stop hook runs, so its E_ABORT comes back.
    EXPECT_EQ(E_ABORT, m_pSeeking->SetPositions(NULL, 0, &llStop, AM_SEEKING_AbsolutePositioning));
    // The stop hook still answers E_ABORT, but the start hook runs after it and its S_OK replaces
    // that result.
    EXPECT_EQ(S_OK, m_pSeeking->SetPositions(&llStart, AM_SEEKING_AbsolutePositioning, &llStop,
                                             AM_SEEKING_AbsolutePositioning));
    m_pSeeking->hrStart = E_FAIL;
    m_pSeeking->hrStop = S_OK;
    // The start was already 10 after the previous call, yet its hook runs again: the flags decide
    // that, not a difference in value.
    EXPECT_EQ(E_FAIL, m_pSeeking->SetPositions(&llStart, AM_SEEKING_AbsolutePositioning, &llStop,
                                               AM_SEEKING_AbsolutePositioning));
}

TEST_F(SourceSeekingTest, OptionalPointersAndRate) {
    // Three different numbers, so a getter that reads the wrong field shows.
    m_pSeeking->SetStored(100, 1000, 2000);
    LONGLONG llValue = -1;
    EXPECT_EQ(S_OK, m_pSeeking->GetPositions(NULL, NULL));
    EXPECT_EQ(S_OK, m_pSeeking->GetPositions(NULL, &llValue));
    EXPECT_EQ(1000, llValue);
    EXPECT_EQ(S_OK, m_pSeeking->GetPositions(&llValue, NULL));
    EXPECT_EQ(100, llValue);
    EXPECT_EQ(S_OK, m_pSeeking->GetAvailable(NULL, NULL));
    EXPECT_EQ(S_OK, m_pSeeking->GetAvailable(&llValue, NULL));
    // The available range begins at 0, not at the stored start of 100, and ends at the duration of
    // 2000, not at the stop.
    EXPECT_EQ(0, llValue);
    EXPECT_EQ(S_OK, m_pSeeking->GetAvailable(NULL, &llValue));
    EXPECT_EQ(2000, llValue);
    EXPECT_EQ(S_OK, m_pSeeking->GetStopPosition(&llValue));
    EXPECT_EQ(1000, llValue);

    // The store keeps any rate; judging it is ChangeRate's business.
    m_pSeeking->hrRate = E_INVALIDARG;
    // The rate is stored before the hook judges it, and a refusal does not undo that: the caller
    // gets E_INVALIDARG while 0.5 stays.
    EXPECT_EQ(E_INVALIDARG, m_pSeeking->SetRate(0.5));
    double dRate = 0;
    EXPECT_EQ(S_OK, m_pSeeking->GetRate(&dRate));
    EXPECT_EQ(0.5, dRate);
    // The single entry also shows that none of the getters above ran a hook.
    EXPECT_EQ(std::vector<std::string>{"rate"}, m_pSeeking->calls);

    // Every other result pointer is required.
    EXPECT_EQ(E_POINTER, m_pSeeking->GetCapabilities(NULL));
    EXPECT_EQ(E_POINTER, m_pSeeking->CheckCapabilities(NULL));
    EXPECT_EQ(E_POINTER, m_pSeeking->IsFormatSupported(NULL));
    EXPECT_EQ(E_POINTER, m_pSeeking->QueryPreferredFormat(NULL));
    EXPECT_EQ(E_POINTER, m_pSeeking->GetTimeFormat(NULL));
    EXPECT_EQ(E_POINTER, m_pSeeking->IsUsingTimeFormat(NULL));
    EXPECT_EQ(E_POINTER, m_pSeeking->SetTimeFormat(NULL));
    EXPECT_EQ(E_POINTER, m_pSeeking->GetDuration(NULL));
    EXPECT_EQ(E_POINTER, m_pSeeking->GetStopPosition(NULL));
    // The null check comes before the E_NOTIMPL that a valid pointer gets.
    EXPECT_EQ(E_POINTER, m_pSeeking->GetCurrentPosition(NULL));
    EXPECT_EQ(E_POINTER, m_pSeeking->GetRate(NULL));
    EXPECT_EQ(E_POINTER, m_pSeeking->GetPreroll(NULL));
}

} // namespace
