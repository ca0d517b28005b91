// A fixture holding one memory allocator from CoCreateInstance, inside a
// multithreaded apartment. At teardown the allocator's last Release must
// return 0 and no allocator or sample may be left alive.
#pragma once

#include "platform/com_apartment.h"
#include "platform/platform.h"

#include <kv_posix_hooks.h>

#include <gtest/gtest.h>

class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, m_com.Result());
        m_liveAllocators = KvHookLiveAllocators();
        m_liveSamples = KvHookLiveSamples();
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IMemAllocator, reinterpret_cast<void**>(&m_pAlloc)));
    }

    void TearDown() override {
        if (m_pAlloc != nullptr) {
            EXPECT_EQ(0u, m_pAlloc->Release());
        }
        EXPECT_EQ(m_liveAllocators, KvHookLiveAllocators());
        EXPECT_EQ(m_liveSamples, KvHookLiveSamples());
    }

    CComApartmentScope m_com{COINIT_MULTITHREADED}; // first made, last gone

    // SetProperties + Commit; returns the actual properties.
    ALLOCATOR_PROPERTIES Prepare(LONG cBuffers, LONG cbBuffer, LONG cbAlign = 1,
                                 LONG cbPrefix = 0) {
        ALLOCATOR_PROPERTIES request = {cBuffers, cbBuffer, cbAlign, cbPrefix};
        ALLOCATOR_PROPERTIES actual = {};
        EXPECT_EQ(S_OK, m_pAlloc->SetProperties(&request, &actual));
        EXPECT_EQ(S_OK, m_pAlloc->Commit());
        return actual;
    }

    IMediaSample* Get(DWORD dwFlags = 0) {
        IMediaSample* pSample = nullptr;
        EXPECT_EQ(S_OK, m_pAlloc->GetBuffer(&pSample, nullptr, nullptr, dwFlags));
        return pSample;
    }

    IMemAllocator* m_pAlloc = nullptr;
    LONG m_liveAllocators = 0;
    LONG m_liveSamples = 0;
};
