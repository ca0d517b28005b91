// How graph tools classify the filter: a source (IAMFilterMiscFlags), not a
// live push source that renderers would run against its own clock.
#include "support/com_held.h"
#include "support/module_loader.h"

#include <KvTrksRd/KvTrksRd.h>

#include <gtest/gtest.h>

namespace {

// {F185FE76-E64E-11D2-B76E-00C04FB6BD3D}
const GUID kIID_IAMPushSource = {
    0xf185fe76, 0xe64e, 0x11d2, {0xb7, 0x6e, 0x00, 0xc0, 0x4f, 0xb6, 0xbd, 0x3d}};
// {62EA93BA-EC62-11D2-B770-00C04FB6BD3D}
const GUID kIID_IAMLatency = {
    0x62ea93ba, 0xec62, 0x11d2, {0xb7, 0x70, 0x00, 0xc0, 0x4f, 0xb6, 0xbd, 0x3d}};

TEST(FilterMiscFlags, FilterSaysSourceAndNothingLive) {
    CComRef<IBaseFilter> pFilter;
    ASSERT_EQ(KvCreateFilter(IID_IBaseFilter, pFilter.AsVoid()), S_OK);

    CComRef<IAMFilterMiscFlags> pFlags;
    ASSERT_EQ(pFilter.As(IID_IAMFilterMiscFlags, &pFlags), S_OK);
    EXPECT_EQ(pFlags->GetMiscFlags(), static_cast<ULONG>(AM_FILTER_MISC_FLAGS_IS_SOURCE))
        << "exactly the source flag: a renderer flag would make the graph wait for EC_COMPLETE "
           "from us";

    // The flags part shares the filter's identity.
    CComRef<IUnknown> pFromFlags;
    CComRef<IUnknown> pFromFilter;
    ASSERT_EQ(pFlags.As(IID_IUnknown, &pFromFlags), S_OK);
    ASSERT_EQ(pFilter.As(IID_IUnknown, &pFromFilter), S_OK);
    EXPECT_EQ(pFromFlags, pFromFilter);
    pFromFlags.Reset();
    pFromFilter.Reset();

    // The existing interfaces still answer beside the new one.
    CComRef<IKvTracksReader> pReader;
    ASSERT_EQ(pFlags.As(IID_IKvTracksReader, &pReader), S_OK);
    pReader.Reset();
    pFlags.Reset();

    for (const GUID* iid : {&kIID_IAMPushSource, &kIID_IAMLatency}) {
        void* pv = reinterpret_cast<void*>(0x1234);
        EXPECT_EQ(pFilter->QueryInterface(*iid, &pv), E_NOINTERFACE);
        EXPECT_EQ(pv, nullptr);
    }
    EXPECT_EQ(ReleaseHeld(pFilter), 0u);
    EXPECT_EQ(KvLoadModule().pfnDllCanUnloadNow(), S_OK);
}

} // namespace
