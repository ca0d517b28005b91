// The memory allocator: properties, commit and decommit, the pool, blocking
// GetBuffer, and the allocator's lifetime against its samples.
#include "support/com_held.h"
#include "platform/allocator_fixture.h"

#include <atomic>
#include <functional>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "support/watchdog.h"

namespace {

// The tests drive one IMemAllocator through its states: sized, committed, handing out samples,
// decommitted, and free again. Properties have to be set before a commit, and a commit has to come
// before a buffer can be taken. A sample's final Release puts it back into the pool instead of
// destroying it, and that return also completes a pending decommit or wakes a blocked GetBuffer.
// Live-object counts from hooks are compared with baselines held by the fixture, which shows when
// the pool and the allocator are really freed.
struct PropertiesCase {
    ALLOCATOR_PROPERTIES request;
    HRESULT expected;
    ALLOCATOR_PROPERTIES actual; // when S_OK
};

TEST_F(AllocatorTest, SetPropertiesRoundsAndValidates) {
    // Worked rows: 100 aligned to 16 becomes 112. With a prefix of 8 the unit is 108, rounded to
    // 112, and taking the prefix off again leaves 104. A buffer of 0x7fffffff aligned to 2 would
    // need 0x80000000, which no signed 32-bit size can hold, so it is refused rather than wrapped.
    const PropertiesCase table[] = {
        {{2, 100, 1, 0}, S_OK, {2, 100, 1, 0}},
        {{3, 100, 16, 0}, S_OK, {3, 112, 16, 0}},
        // Prefix plus buffer is the aligned unit.
        {{1, 100, 16, 8}, S_OK, {1, 104, 16, 8}},
        {{1, 96, 32, 32}, S_OK, {1, 96, 32, 32}},
        {{1, 100, 3, 0}, VFW_E_BADALIGN, {}},
        {{1, 100, 0, 0}, VFW_E_BADALIGN, {}},
        {{1, 100, -4, 0}, VFW_E_BADALIGN, {}},
        {{-1, 100, 1, 0}, E_INVALIDARG, {}},
        {{1, -1, 1, 0}, E_INVALIDARG, {}},
        {{1, 100, 1, -1}, E_INVALIDARG, {}},
        {{1, 0x7fffffff, 2, 0}, E_INVALIDARG, {}},
    };
    const ALLOCATOR_PROPERTIES earlier = {4, 64, 1, 0};
    for (const PropertiesCase& row : table) {
        // Each row starts from the same accepted properties, so a refused request can be told
        // apart from one that was partly stored.
        ALLOCATOR_PROPERTIES request = earlier;
        ALLOCATOR_PROPERTIES actual = {-9, -9, -9, -9};
        ASSERT_EQ(S_OK, m_pAlloc->SetProperties(&request, &actual));
        request = row.request;
        EXPECT_EQ(row.expected, m_pAlloc->SetProperties(&request, &actual)) << row.request.cbBuffer;
        // A refused request must leave the earlier 4 buffers of 64 bytes in force; the row's own
        // `actual` counts only on success.
        const ALLOCATOR_PROPERTIES& want = row.expected == S_OK ? row.actual : earlier;
        ALLOCATOR_PROPERTIES got = {};
        EXPECT_EQ(S_OK, m_pAlloc->GetProperties(&got));
        EXPECT_EQ(want.cBuffers, got.cBuffers);
        EXPECT_EQ(want.cbBuffer, got.cbBuffer);
        EXPECT_EQ(want.cbAlign, got.cbAlign);
        EXPECT_EQ(want.cbPrefix, got.cbPrefix);
        if (row.expected == S_OK) {
            EXPECT_EQ(want.cbBuffer, actual.cbBuffer);
            EXPECT_EQ(want.cBuffers, actual.cBuffers);
        }
    }
    ALLOCATOR_PROPERTIES props = {};
    EXPECT_EQ(E_POINTER, m_pAlloc->SetProperties(nullptr, &props));
    // `props` is all zero here, and an alignment of 0 alone would give VFW_E_BADALIGN, so
    // E_POINTER shows that the pointers are checked before the values.
    EXPECT_EQ(E_POINTER, m_pAlloc->SetProperties(&props, nullptr));
    EXPECT_EQ(E_POINTER, m_pAlloc->GetProperties(nullptr));
}

TEST_F(AllocatorTest, SetPropertiesAcceptsTheSameStructureForBoth) {
    ALLOCATOR_PROPERTIES props = {2, 10, 8, 0};
    // With both arguments aliased, the request has to be read before the result is written over
    // it. The 10 bytes, aligned to 8, come back as 16.
    EXPECT_EQ(S_OK, m_pAlloc->SetProperties(&props, &props));
    EXPECT_EQ(16, props.cbBuffer);
}

TEST_F(AllocatorTest, CommitNeedsPropertiesAndGetBufferNeedsCommit) {
    // The bogus non-null value proves that a failing GetBuffer writes null to the out pointer; a
    // caller that releases whatever is non-null depends on that.
    IMediaSample* pSample = reinterpret_cast<IMediaSample*>(0x1);
    EXPECT_EQ(VFW_E_NOT_COMMITTED, m_pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, pSample);
    EXPECT_EQ(VFW_E_SIZENOTSET, m_pAlloc->Commit());
    ALLOCATOR_PROPERTIES props = {0, 100, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    // Zero buffers are accepted as a setting; it is the commit that refuses them.
    ASSERT_EQ(S_OK, m_pAlloc->SetProperties(&props, &actual));
    EXPECT_EQ(VFW_E_SIZENOTSET, m_pAlloc->Commit()); // no buffers
    // The allocator is still uncommitted, so the null check has to come before the check for a
    // commit.
    EXPECT_EQ(E_POINTER, m_pAlloc->GetBuffer(nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(S_OK, m_pAlloc->Decommit()); // decommitting an idle allocator is fine
}

TEST_F(AllocatorTest, PropertiesAreFixedWhileCommittedOrWhileSamplesAreOut) {
    Prepare(2, 100);
    EXPECT_EQ(S_OK, m_pAlloc->Commit()); // again: nothing to do
    ALLOCATOR_PROPERTIES props = {4, 50, 1, 0};
    ALLOCATOR_PROPERTIES actual = {};
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, m_pAlloc->SetProperties(&props, &actual));
    CComRef<IMediaSample> pSample = AdoptRef(Get());
    // Decommit succeeds with a sample out, but the properties stay locked. Only the reason
    // changes, from being committed to having buffers outstanding, until the sample is released.
    ASSERT_EQ(S_OK, m_pAlloc->Decommit());
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, m_pAlloc->SetProperties(&props, &actual));
    pSample.Reset();
    EXPECT_EQ(S_OK, m_pAlloc->SetProperties(&props, &actual));
}

TEST_F(AllocatorTest, PoolHandsOutDistinctAlignedBuffersThenTimesOut) {
    const ALLOCATOR_PROPERTIES actual = Prepare(3, 100, 64, 16);
    std::vector<IMediaSample*> samples;
    std::set<BYTE*> pointers;
    for (int i = 0; i < 3; ++i) {
        IMediaSample* pSample = Get(AM_GBF_NOWAIT);
        ASSERT_NE(nullptr, pSample);
        BYTE* p = nullptr;
        ASSERT_EQ(S_OK, pSample->GetPointer(&p));
        // The alignment applies to the start of the prefix, not to the data pointer. With a prefix
        // of 16 and an alignment of 64, a unit at 0x1000 has its data at 0x1010, and only the
        // former is a multiple of 64.
        EXPECT_EQ(0u, (reinterpret_cast<uintptr_t>(p) - actual.cbPrefix) % actual.cbAlign);
        EXPECT_EQ(actual.cbBuffer, pSample->GetSize());
        // Fills the whole unit, prefix included, since both parts belong to whoever holds the
        // sample.
        std::memset(p - actual.cbPrefix, 0x5A,
                    static_cast<size_t>(actual.cbBuffer + actual.cbPrefix));
        pointers.insert(p);
        samples.push_back(pSample);
    }
    // The set drops duplicates, so three entries mean that no two samples share a buffer.
    EXPECT_EQ(3u, pointers.size());
    EXPECT_EQ(KvHookOutstandingSamples() >= 3, true);

    IMediaSample* pExtra = reinterpret_cast<IMediaSample*>(0x1);
    EXPECT_EQ(VFW_E_TIMEOUT, m_pAlloc->GetBuffer(&pExtra, nullptr, nullptr, AM_GBF_NOWAIT));
    EXPECT_EQ(nullptr, pExtra);

    BYTE* returned = nullptr;
    // The pointer is read before the Release, because afterwards the sample belongs to the pool
    // again.
    samples[1]->GetPointer(&returned);
    EXPECT_EQ(0u, samples[1]->Release());
    IMediaSample* pAgain = Get(AM_GBF_NOWAIT);
    ASSERT_NE(nullptr, pAgain);
    BYTE* p = nullptr;
    pAgain->GetPointer(&p);
    // Only one sample was free, so the pool can only answer with that same buffer.
    EXPECT_EQ(returned, p);
    // The reissued sample takes the old slot so that the loop below releases each of the three
    // exactly once.
    samples[1] = pAgain;
    for (IMediaSample* s : samples) {
        s->Release();
    }
    EXPECT_EQ(S_OK, m_pAlloc->Decommit());
}

TEST_F(AllocatorTest, DecommitFreesTheMemoryOnceEverySampleIsBack) {
    Prepare(2, 32);
    // The commit builds the whole pool up front: both samples exist before any has been asked for.
    EXPECT_EQ(m_liveSamples + 2, KvHookLiveSamples());
    CComRef<IMediaSample> pSample = AdoptRef(Get());
    ASSERT_EQ(S_OK, m_pAlloc->Decommit());
    // With one sample out, nothing is freed yet, not even the one lying idle in the pool.
    EXPECT_EQ(m_liveSamples + 2, KvHookLiveSamples());
    // The sample out is still whole memory.
    BYTE* p = nullptr;
    pSample->GetPointer(&p);
    std::memset(p, 0, 32);
    IMediaSample* pMore = reinterpret_cast<IMediaSample*>(0x1);
    EXPECT_EQ(VFW_E_NOT_COMMITTED, m_pAlloc->GetBuffer(&pMore, nullptr, nullptr, 0));
    EXPECT_EQ(nullptr, pMore);
    // This last return finishes the decommit, so both samples go at once.
    EXPECT_EQ(0u, ReleaseHeld(pSample));
    EXPECT_EQ(m_liveSamples, KvHookLiveSamples());

    // Commit again builds a new pool; decommit with none out frees at once.
    ASSERT_EQ(S_OK, m_pAlloc->Commit());
    EXPECT_EQ(m_liveSamples + 2, KvHookLiveSamples());
    ASSERT_EQ(S_OK, m_pAlloc->Decommit());
    EXPECT_EQ(m_liveSamples, KvHookLiveSamples());
}

TEST_F(AllocatorTest, RecommitBeforeTheLastSampleReturnsKeepsThePool) {
    Prepare(2, 32);
    CComRef<IMediaSample> pOld = AdoptRef(Get());
    ASSERT_EQ(S_OK, m_pAlloc->Decommit());
    // Committing while a sample is out revives the existing pool and cancels the pending free.
    ASSERT_EQ(S_OK, m_pAlloc->Commit());
    CComRef<IMediaSample> pNew = AdoptRef(Get(AM_GBF_NOWAIT));
    ASSERT_NE(nullptr, pNew);
    IMediaSample* pNone = nullptr;
    // `pOld` still counts against the two buffers, so with `pNew` taken as well there is no third
    // to give.
    EXPECT_EQ(VFW_E_TIMEOUT, m_pAlloc->GetBuffer(&pNone, nullptr, nullptr, AM_GBF_NOWAIT));
    const IMediaSample* pOldSample = pOld.Get(); // only compared after its release
    EXPECT_EQ(0u, ReleaseHeld(pOld));
    CComRef<IMediaSample> pBack = AdoptRef(Get(AM_GBF_NOWAIT));
    EXPECT_EQ(pOldSample, pBack);
    pBack.Reset();
    pNew.Reset();
    // Still two above the baseline: the second commit built no pool beside the first.
    EXPECT_EQ(m_liveSamples + 2, KvHookLiveSamples());
}

TEST_F(AllocatorTest, SamplesOutKeepTheAllocatorAlive) {
    Prepare(1, 16);
    IMediaSample* pSample = Get();
    EXPECT_EQ(1u, m_pAlloc->Release()); // the sample's reference remains
    m_pAlloc = nullptr;
    EXPECT_EQ(m_liveAllocators + 1, KvHookLiveAllocators());
    // The last sample drops the last reference to its allocator, so this one call ends the
    // allocator as well. An implementation must not touch its own members after that point.
    EXPECT_EQ(0u, pSample->Release());
    EXPECT_EQ(m_liveAllocators, KvHookLiveAllocators());
}

TEST_F(AllocatorTest, ReleaseBufferTakesOnlyItsOwnReturnedSamples) {
    Prepare(1, 16);
    CComRef<IMediaSample> pSample = AdoptRef(Get());
    EXPECT_EQ(E_POINTER, m_pAlloc->ReleaseBuffer(nullptr));
    EXPECT_EQ(E_INVALIDARG, m_pAlloc->ReleaseBuffer(pSample.Get())); // still referenced

    CComRef<IMemAllocator> pOther;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IMemAllocator, pOther.AsVoid()));
    EXPECT_EQ(E_INVALIDARG, pOther->ReleaseBuffer(pSample.Get()));
    // A count of zero shows that the refused ReleaseBuffer left no reference behind on the other
    // allocator.
    EXPECT_EQ(0u, ReleaseHeld(pOther));
    EXPECT_EQ(0u, ReleaseHeld(pSample));
}

TEST_F(AllocatorTest, QueryInterfaceAnswersItsInterfacesOnly) {
    void* pv = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(E_NOINTERFACE, m_pAlloc->QueryInterface(IID_IMediaSample, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, m_pAlloc->QueryInterface(IID_IUnknown, nullptr));
    ASSERT_EQ(S_OK, m_pAlloc->QueryInterface(IID_IUnknown, &pv));
    EXPECT_EQ(static_cast<IUnknown*>(m_pAlloc), pv);
    // One reference remains, the fixture's own, so QueryInterface added exactly one.
    EXPECT_EQ(1u, static_cast<IUnknown*>(pv)->Release());
}

// A GetBuffer on an empty pool blocks until `release` frees it.
void ExpectBlockedGetBufferEndsWith(IMemAllocator* pAlloc, HRESULT expected,
                                    const std::function<void()>& release) {
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    HRESULT hr = E_FAIL;
    IMediaSample* pGot = reinterpret_cast<IMediaSample*>(0x1);
    std::thread waiter([&] {
        started = true;
        // `hr` and `pGot` are plain variables written by this thread; the test reads them only
        // after the join, which orders the accesses.
        hr = pAlloc->GetBuffer(&pGot, nullptr, nullptr, 0);
        finished = true;
    });
    // The flag is set just before the call, so it shows that the thread runs, not that it already
    // blocks. The sleep that follows covers the gap.
    while (!started) {
        std::this_thread::yield();
    }
    Sleep(20); // room for a wrong early return to show
    EXPECT_FALSE(finished.load());
    release();
    waiter.join();
    EXPECT_EQ(expected, hr);
    if (SUCCEEDED(hr)) {
        ASSERT_NE(nullptr, pGot);
        pGot->Release();
    } else {
        EXPECT_EQ(nullptr, pGot);
    }
}

TEST_F(AllocatorTest, BlockedGetBufferWakesWhenASampleReturns) {
    CWatchdog watchdog;
    Prepare(1, 16);
    IMediaSample* pSample = Get();
    // The pool's single sample is held here, so the waiter can succeed only through this release.
    ExpectBlockedGetBufferEndsWith(m_pAlloc, S_OK, [&] { pSample->Release(); });
}

TEST_F(AllocatorTest, BlockedGetBufferFailsWhenDecommitted) {
    CWatchdog watchdog;
    Prepare(1, 16);
    IMediaSample* pSample = Get();
    // The sample is still out when the allocator is decommitted, so the waiter must be woken by
    // the decommit itself and not by a returning buffer.
    ExpectBlockedGetBufferEndsWith(m_pAlloc, VFW_E_NOT_COMMITTED, [&] { m_pAlloc->Decommit(); });
    EXPECT_EQ(0u, pSample->Release());
}

TEST_F(AllocatorTest, ThreadsSharingASmallPoolLoseNoSample) {
    CWatchdog watchdog;
    Prepare(2, 64);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads compete for two buffers, 2000 rounds in all, so waits and returns overlap
    // constantly. A lost wakeup or a lost sample would leave a thread blocked for good, which is
    // what the watchdog is for.
    for (int t = 0; t < 4; ++t) {
        // `t` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                IMediaSample* pSample = nullptr;
                if (FAILED(m_pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0))) {
                    ++failures;
                    continue;
                }
                BYTE* p = nullptr;
                pSample->GetPointer(&p);
                std::memset(p, t, 64);
                REFERENCE_TIME start = i;
                pSample->SetTime(&start, nullptr);
                pSample->SetSyncPoint(TRUE);
                // Lengths run from 0 to 63 and so stay within the 64-byte buffer.
                pSample->SetActualDataLength(i % 64);
                pSample->Release();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(0, failures.load());
    // Both samples are back in the pool.
    IMediaSample* a = Get(AM_GBF_NOWAIT);
    // Without waiting, a sample missing from the pool shows up as a failed request instead of a
    // hang.
    IMediaSample* b = Get(AM_GBF_NOWAIT);
    EXPECT_NE(nullptr, a);
    EXPECT_NE(nullptr, b);
    a->Release();
    b->Release();
    EXPECT_EQ(S_OK, m_pAlloc->Decommit());
}

} // namespace
