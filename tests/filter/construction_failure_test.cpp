// Building the filter when memory runs out: every allocation the
// construction makes is failed in turn, through the class factory as a host
// creates the filter. Whatever fails, creation reports it, nothing is left
// behind, and the module can still be unloaded.
#include "support/com_held.h"
#include "filter/kv_tracks_reader.h"
#include "frame/classfactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

namespace {

// The nothrow allocations counted down while armed; the one that reaches 0
// fails. Everything else goes to the ordinary allocator.
std::atomic<int> g_left{0};
std::atomic<bool> g_failed{false};

bool FailThisOne() {
    if (g_left.load() <= 0) {
        return false;
    }
    if (g_left.fetch_sub(1) == 1) {
        g_failed.store(true);
        return true;
    }
    return false;
}

// Fails the n-th nothrow allocation from now on (1 is the next one).
void FailAllocation(int n) {
    g_failed.store(false);
    g_left.store(n);
}

// Disarms; whether the armed allocation happened (and failed).
bool Disarm() {
    g_left.store(0);
    return g_failed.load();
}

} // namespace

void* operator new(std::size_t cb, const std::nothrow_t&) noexcept {
    if (FailThisOne()) {
        return nullptr;
    }
    try {
        return ::operator new(cb);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t cb, const std::nothrow_t&) noexcept {
    if (FailThisOne()) {
        return nullptr;
    }
    try {
        return ::operator new[](cb);
    } catch (...) {
        return nullptr;
    }
}

namespace {

TEST(FilterConstruction, EveryFailedAllocationLeavesNothingBehind) {
    // Named here so that the static link takes the module's table along with
    // the entry points that serve it.
    ASSERT_EQ(g_cTemplates, 1);
    int cFailures = 0;
    for (int n = 1;; ++n) {
        ASSERT_LT(n, 1000) << "construction never stops allocating";
        SCOPED_TRACE(n);
        CComRef<IClassFactory> pFactory;
        ASSERT_EQ(DllGetClassObject(CLSID_KvTracksReader, IID_IClassFactory, pFactory.AsVoid()),
                  S_OK);
        CComRef<IBaseFilter> pFilter;
        FailAllocation(n);
        const HRESULT hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, pFilter.AsVoid());
        const bool bFailed = Disarm();
        if (SUCCEEDED(hr)) {
            ASSERT_NE(pFilter, nullptr);
            CComRef<IEnumPins> pEnum;
            ASSERT_EQ(pFilter->EnumPins(&pEnum), S_OK);
            CComRef<IPin> pPin;
            EXPECT_EQ(pEnum->Next(1, &pPin, nullptr), S_OK) << "a filter made has its pin";
            pPin.Reset();
            pEnum.Reset();
            EXPECT_EQ(ReleaseHeld(pFilter), 0u);
        } else {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
            EXPECT_EQ(pFilter, nullptr);
            ++cFailures;
        }
        EXPECT_EQ(ReleaseHeld(pFactory), 0u);
        EXPECT_EQ(DllCanUnloadNow(), S_OK) << "something of the filter is left";
        if (!bFailed) {
            break; // the construction made fewer allocations than n
        }
    }
    // The filter, its pin array, its stream and the array the pin is added
    // to, at least.
    EXPECT_GE(cFailures, 4);
}

} // namespace
