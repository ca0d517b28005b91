// The media sample's properties: times, flags, data length, media type and
// media time, and their reset when the sample returns to the pool.
#include "platform/allocator_fixture.h"

namespace {

// Runs each test on a sample taken from a committed pool that holds exactly one buffer of 64
// bytes. Setting up goes through the allocator fixture first, then prepares the pool and takes the
// sample; tearing down releases the sample before the base fixture checks the allocator's last
// reference and the live counts. Tests therefore have to end with one reference on the sample and
// leave no media type holding an outside object. The single buffer also lets a test release the
// sample and get the very same one back to see what was reset.
class MediaSampleTest : public AllocatorTest {
protected:
    void SetUp() override {
        AllocatorTest::SetUp();
        Prepare(1, 64);
        m_pSample = Get();
        ASSERT_NE(nullptr, m_pSample);
    }
    void TearDown() override {
        // A null pointer means that no sample was obtained, and the base teardown still has to run
        // in that case.
        if (m_pSample != nullptr) {
            EXPECT_EQ(0u, m_pSample->Release());
        }
        AllocatorTest::TearDown();
    }

    IMediaSample* m_pSample = nullptr;
};

// Counts its references; stands for the pUnk of a media type.
struct CountedUnknown : public IUnknown {
    // Clears the output on failure, as COM requires, so a caller is not left with a stale pointer.
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Nothing is deleted at zero, so the object can live on a test's stack and its count can still
    // be read after the last release. The plain counter suits use from one thread.
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override { return --m_cRef; }
    // Starts at 1 for the test itself. Any value above that is the number of references held by
    // samples and by copies of the media type.
    ULONG m_cRef = 1;
};

// Which ends are passed to SetTime, and what GetTime must then return. A value of -7 for the end
// means that the output was left untouched.
struct TimeCase {
    bool passStart;
    bool passEnd;
    HRESULT expected;
    REFERENCE_TIME expectedEnd;
};

// The start decides whether a time exists at all. Without it, an end on its own counts as no time,
// and both outputs keep their markers. With a start of 1000 and no end, the stop is reported as
// 1001 together with a success code that is not S_OK.
TEST_F(MediaSampleTest, TimesWithAndWithoutTheStop) {
    const TimeCase table[] = {
        {true, true, S_OK, 2000},
        {true, false, VFW_S_NO_STOP_TIME, 1001}, // reported as start + 1
        {false, true, VFW_E_SAMPLE_TIME_NOT_SET, -7},
        {false, false, VFW_E_SAMPLE_TIME_NOT_SET, -7},
    };
    for (const TimeCase& row : table) {
        REFERENCE_TIME start = 1000;
        REFERENCE_TIME end = 2000;
        // Without this, a row that passes no start would look right even if SetTime ignored null
        // and kept the old value.
        ASSERT_EQ(S_OK, m_pSample->SetTime(&start, &end)); // a previous time to clear
        EXPECT_EQ(S_OK, m_pSample->SetTime(row.passStart ? &start : nullptr,
                                           row.passEnd ? &end : nullptr));
        REFERENCE_TIME gotStart = -7;
        REFERENCE_TIME gotEnd = -7;
        EXPECT_EQ(row.expected, m_pSample->GetTime(&gotStart, &gotEnd));
        EXPECT_EQ(row.expected == VFW_E_SAMPLE_TIME_NOT_SET ? -7 : 1000, gotStart);
        EXPECT_EQ(row.expectedEnd, gotEnd);
    }
    REFERENCE_TIME t = 0;
    EXPECT_EQ(E_POINTER, m_pSample->GetTime(&t, nullptr));
    EXPECT_EQ(E_POINTER, m_pSample->GetTime(nullptr, &t));
}

// Each flag is switched on alone while all three are read, so setters sharing a bit or a getter
// reading the wrong one would show. The getters answer with S_OK or S_FALSE, both successes, so
// SUCCEEDED cannot be used to read a flag.
TEST_F(MediaSampleTest, FlagsAreIndependent) {
    using Setter = HRESULT (STDMETHODCALLTYPE IMediaSample::*)(BOOL);
    using Getter = HRESULT (STDMETHODCALLTYPE IMediaSample::*)();
    struct Flag {
        Setter set;
        Getter get;
    };
    const Flag flags[] = {
        {&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
        {&IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
        {&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity},
    };
    for (const Flag& on : flags) {
        EXPECT_EQ(S_OK, (m_pSample->*on.set)(TRUE));
        for (const Flag& other : flags) {
            EXPECT_EQ(&other == &on ? S_OK : S_FALSE, (m_pSample->*other.get)());
        }
        EXPECT_EQ(S_OK, (m_pSample->*on.set)(FALSE));
        EXPECT_EQ(S_FALSE, (m_pSample->*on.get)());
    }
}

TEST_F(MediaSampleTest, ActualLengthStaysWithinTheBuffer) {
    EXPECT_EQ(64, m_pSample->GetSize());
    EXPECT_EQ(64, m_pSample->GetActualDataLength()); // a fresh sample is full
    const struct {
        LONG length;
        HRESULT expected;
    } table[] = {{0, S_OK}, {64, S_OK}, {65, VFW_E_BUFFER_OVERFLOW}, {-1, VFW_E_BUFFER_OVERFLOW}};
    for (const auto& row : table) {
        // A known length of 10 goes in before each try. A refused value such as 65 or -1 must
        // leave that 10 unchanged and not be clamped to the buffer size.
        ASSERT_EQ(S_OK, m_pSample->SetActualDataLength(10));
        EXPECT_EQ(row.expected, m_pSample->SetActualDataLength(row.length)) << row.length;
        EXPECT_EQ(row.expected == S_OK ? row.length : 10, m_pSample->GetActualDataLength());
    }
}

// The reference count traces who holds the media type: 1 for the test, 2 once the sample has
// stored it, 3 while a returned copy exists, and back to 1 when the sample's type is cleared.
TEST_F(MediaSampleTest, MediaTypeIsADeepCopyEachWay) {
    // A non-null marker, so the null check below shows that GetMediaType clears the output even
    // when there is no type to return.
    AM_MEDIA_TYPE* pmt = reinterpret_cast<AM_MEDIA_TYPE*>(0x1);
    EXPECT_EQ(S_FALSE, m_pSample->GetMediaType(&pmt));
    EXPECT_EQ(nullptr, pmt);

    CountedUnknown unk;
    BYTE format[18] = {1, 0, 2, 0};
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.cbFormat = sizeof(format);
    mt.pbFormat = format;
    mt.pUnk = &unk;
    ASSERT_EQ(S_OK, m_pSample->SetMediaType(&mt));
    format[0] = 99; // the sample kept its own copy
    EXPECT_EQ(2u, unk.m_cRef);

    ASSERT_EQ(S_OK, m_pSample->GetMediaType(&pmt));
    ASSERT_NE(nullptr, pmt);
    EXPECT_EQ(MEDIASUBTYPE_PCM, pmt->subtype);
    ASSERT_EQ(18u, pmt->cbFormat);
    EXPECT_NE(format, pmt->pbFormat);
    // Still the original 1 although the caller's array now starts with 99, and the returned block
    // has an address of its own.
    EXPECT_EQ(1, pmt->pbFormat[0]);
    EXPECT_EQ(3u, unk.m_cRef);
    // The caller owns what GetMediaType returns: the format block, the reference on pUnk and the
    // structure. The structure goes last because the other two are reached through it.
    CoTaskMemFree(pmt->pbFormat);
    pmt->pUnk->Release();
    CoTaskMemFree(pmt);

    KvHookFailNextTaskMemAllocs(1);
    EXPECT_EQ(E_OUTOFMEMORY, m_pSample->GetMediaType(&pmt));
    EXPECT_EQ(nullptr, pmt);
    KvHookFailNextTaskMemAllocs(1);
    EXPECT_EQ(E_OUTOFMEMORY, m_pSample->SetMediaType(&mt)); // the old type stays
    // Still 2: the failed get and the failed set have each given back any reference they took, and
    // the sample keeps its stored type.
    EXPECT_EQ(2u, unk.m_cRef);

    // Null clears the stored type and drops the sample's reference. The object lives on this
    // test's stack, so the sample must not keep it beyond the end of the test.
    EXPECT_EQ(S_OK, m_pSample->SetMediaType(nullptr));
    EXPECT_EQ(1u, unk.m_cRef);
    EXPECT_EQ(S_FALSE, m_pSample->GetMediaType(&pmt));
    EXPECT_EQ(E_POINTER, m_pSample->GetMediaType(nullptr));
}

// Unlike SetTime, a start without an end is an error here and leaves the media time unset. Passing
// null for both is the way to clear it.
TEST_F(MediaSampleTest, MediaTimeNeedsBothEnds) {
    LONGLONG start = 5;
    LONGLONG end = 9;
    LONGLONG gotStart = 0;
    LONGLONG gotEnd = 0;
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, m_pSample->GetMediaTime(&gotStart, &gotEnd));
    EXPECT_EQ(E_POINTER, m_pSample->SetMediaTime(&start, nullptr));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, m_pSample->GetMediaTime(&gotStart, &gotEnd));
    EXPECT_EQ(S_OK, m_pSample->SetMediaTime(&start, &end));
    EXPECT_EQ(S_OK, m_pSample->GetMediaTime(&gotStart, &gotEnd));
    EXPECT_EQ(5, gotStart);
    EXPECT_EQ(9, gotEnd);
    EXPECT_EQ(S_OK, m_pSample->SetMediaTime(nullptr, nullptr));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, m_pSample->GetMediaTime(&gotStart, &gotEnd));
}

// Gives every property a value other than its default, returns the sample to the pool and takes it
// again. Leftovers from one use would otherwise be seen by the next user of the buffer.
TEST_F(MediaSampleTest, ReturnToThePoolResetsEveryProperty) {
    CountedUnknown unk;
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Audio;
    mt.pUnk = &unk;
    REFERENCE_TIME start = 1;
    REFERENCE_TIME end = 2;
    LONGLONG mediaStart = 3;
    LONGLONG mediaEnd = 4;
    m_pSample->SetTime(&start, &end);
    m_pSample->SetMediaTime(&mediaStart, &mediaEnd);
    m_pSample->SetSyncPoint(TRUE);
    m_pSample->SetPreroll(TRUE);
    m_pSample->SetDiscontinuity(TRUE);
    m_pSample->SetActualDataLength(3);
    m_pSample->SetMediaType(&mt);
    BYTE* before = nullptr;
    m_pSample->GetPointer(&before);

    // A result of 0 does not destroy the sample. The allocator keeps it for reuse, which is why
    // the same buffer address appears again below.
    EXPECT_EQ(0u, m_pSample->Release());
    EXPECT_EQ(1u, unk.m_cRef); // the type went with the return
    m_pSample = Get();         // the pool has one sample: the same one
    ASSERT_NE(nullptr, m_pSample);
    BYTE* after = nullptr;
    m_pSample->GetPointer(&after);
    EXPECT_EQ(before, after);

    REFERENCE_TIME t0 = 0;
    REFERENCE_TIME t1 = 0;
    EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, m_pSample->GetTime(&t0, &t1));
    EXPECT_EQ(VFW_E_MEDIA_TIME_NOT_SET, m_pSample->GetMediaTime(&t0, &t1));
    EXPECT_EQ(S_FALSE, m_pSample->IsSyncPoint());
    EXPECT_EQ(S_FALSE, m_pSample->IsPreroll());
    EXPECT_EQ(S_FALSE, m_pSample->IsDiscontinuity());
    // The length set to 3 is back at the full buffer size, not at zero.
    EXPECT_EQ(64, m_pSample->GetActualDataLength());
    AM_MEDIA_TYPE* pmt = nullptr;
    EXPECT_EQ(S_FALSE, m_pSample->GetMediaType(&pmt));
}

// The count starts at 1 from the fixture and the successful QueryInterface makes it 2. AddRef then
// returns 3, and the two releases bring it back to 1, the reference that TearDown drops.
TEST_F(MediaSampleTest, IdentityAndReferences) {
    void* pv = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(E_NOINTERFACE, m_pSample->QueryInterface(IID_IMemAllocator, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, m_pSample->QueryInterface(IID_IUnknown, nullptr));
    ASSERT_EQ(S_OK, m_pSample->QueryInterface(IID_IMediaSample, &pv));
    // The interface query returns the same pointer, and the reference it added is released through
    // m_pSample.
    EXPECT_EQ(m_pSample, pv);
    EXPECT_EQ(3u, m_pSample->AddRef());
    EXPECT_EQ(2u, m_pSample->Release());
    EXPECT_EQ(1u, m_pSample->Release());
    BYTE* p = nullptr;
    EXPECT_EQ(E_POINTER, m_pSample->GetPointer(nullptr));
    EXPECT_EQ(S_OK, m_pSample->GetPointer(&p));
    EXPECT_NE(nullptr, p);
}

} // namespace
