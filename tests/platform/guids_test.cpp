// GUIDs, the published ids, the DEFINE_GUID pattern, the HRESULT macros and
// the widths of the SDK's scalar types and structures.
#include "platform/platform.h"

#include <cstddef>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

// Declared only: defined in guid_definition.cpp.
DEFINE_GUID(IID_KvPosixTestDefined, 0x0a1b2c3d, 0x4e5f, 0x6071, 0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7,
            0xe8, 0xf9);

#include <initguid.h>

// Also defined in guid_definition.cpp.
DEFINE_GUID(IID_KvPosixTestTwice, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55,
            0x55, 0x55);

// Defined in guid_definition.cpp. It returns the address of the id as that unit sees it, so the
// two definitions can be compared by identity and not just by value.
const GUID* KvPosixTestTwiceAddressFromOtherUnit();

// Windows widths, whatever `long` is here.
static_assert(sizeof(BYTE) == 1 && sizeof(WORD) == 2 && sizeof(DWORD) == 4, "unsigned widths");
// On 64-bit systems where long has 8 bytes, LONG and ULONG cannot simply be long, or every
// structure built from them would change its layout.
static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(BOOL) == 4, "32-bit widths");
// The sign matters as much as the width: failure codes have the top bit set and must compare as
// negative.
static_assert(sizeof(HRESULT) == 4 && std::is_signed<HRESULT>::value, "HRESULT is signed 32");
static_assert(sizeof(LONGLONG) == 8 && sizeof(REFERENCE_TIME) == 8, "64-bit widths");
// These types carry pointers through integer parameters, so they have to grow with the pointer
// size while LONG and DWORD stay at 4 bytes.
static_assert(sizeof(LONG_PTR) == sizeof(void*) && sizeof(DWORD_PTR) == sizeof(void*) &&
                  sizeof(SIZE_T) == sizeof(void*) && sizeof(UINT_PTR) == sizeof(void*),
              "pointer-sized integers");
static_assert(sizeof(GUID) == 16, "GUID");
// The fields of WAVEFORMATEX add up to 2+2+4+4+2+2+2 = 18. Natural alignment would pad that to 20,
// so the structure has to be packed. The extensible form adds 2+4+16 and comes to 40.
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(WAVEFORMATEXTENSIBLE) == 40, "wave formats");
// The 18 bytes of the base structure and a 2-byte field put the mask at 20, and its 4 bytes put
// SubFormat at 24. Padding after the base would shift both.
static_assert(offsetof(WAVEFORMATEXTENSIBLE, dwChannelMask) == 20 &&
                  offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 24,
              "extensible fields");
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16, "cbSize closes the 18 bytes");
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16, "allocator properties");
// Two GUIDs and three 4-byte fields end at 44, and formattype ends at 60. With 8-byte pointers
// pUnk is aligned to 64, cbFormat sits at 72 and pbFormat at 80. With 4-byte pointers the three
// follow at 60, 64 and 68.
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44 &&
                  offsetof(AM_MEDIA_TYPE, pbFormat) == (sizeof(void*) == 8 ? 80 : 68),
              "media type fields");
// The sizes are divided by the size of WCHAR, so the limit is a count of characters, whatever
// width the platform gives them.
static_assert(sizeof(PIN_INFO::achName) / sizeof(WCHAR) == MAX_PIN_NAME && MAX_PIN_NAME == 128,
              "pin name");
static_assert(sizeof(FILTER_INFO::achName) / sizeof(WCHAR) == MAX_FILTER_NAME &&
                  MAX_FILTER_NAME == 128,
              "filter name");
// The numeric values are pinned and not just the names, so reordering an enumeration fails to
// compile.
static_assert(State_Stopped == 0 && State_Paused == 1 && State_Running == 2, "filter states");
static_assert(PINDIR_INPUT == 0 && PINDIR_OUTPUT == 1, "pin directions");

namespace {

// Formats an id as 32 hex digits, 4 hyphens and 2 braces, which is 38 characters plus a
// terminator. The returned count of 39 includes the terminator, but the string is built from the
// first 38 only. Narrowing each character is lossless because all of them are ASCII.
std::string Text(REFGUID guid) {
    WCHAR buffer[39];
    EXPECT_EQ(39, StringFromGUID2(guid, buffer, 39));
    return std::string(buffer, buffer + 38);
}

struct PublishedId {
    const GUID* id;
    const char* text;
};

// Comparing text and not raw bytes checks each field with its own byte order: the first three
// groups are printed as numbers and the last eight bytes in storage order.
TEST(Guids, PublishedValues) {
    const PublishedId table[] = {
        {&IID_IUnknown, "{00000000-0000-0000-C000-000000000046}"},
        {&IID_IClassFactory, "{00000001-0000-0000-C000-000000000046}"},
        {&IID_IPersist, "{0000010C-0000-0000-C000-000000000046}"},
        {&IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IPin, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IMemAllocator, "{56A8689C-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IMemInputPin, "{56A8689D-0AD4-11CE-B03A-0020AF0BA770}"},
        {&IID_IMediaSeeking, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}"},
        {&IID_IEnumMediaTypes, "{89C31040-846B-11CE-97D3-00AA0055595A}"},
        {&IID_IAMovieSetup, "{A3D8CEC0-7E5A-11CF-BBC5-00805F6CEF20}"},
        {&CLSID_MemoryAllocator, "{1E651CC0-B199-11D0-8212-00C04FC32C45}"},
        {&MEDIATYPE_Audio, "{73647561-0000-0010-8000-00AA00389B71}"},
        {&MEDIASUBTYPE_PCM, "{00000001-0000-0010-8000-00AA00389B71}"},
        {&MEDIASUBTYPE_IEEE_FLOAT, "{00000003-0000-0010-8000-00AA00389B71}"},
        {&FORMAT_WaveFormatEx, "{05589F81-C356-11CE-BF01-00AA0055595A}"},
        {&TIME_FORMAT_MEDIA_TIME, "{7B785574-8C82-11CF-BC0C-00AA00AC74F6}"},
        {&TIME_FORMAT_SAMPLE, "{7B785572-8C82-11CF-BC0C-00AA00AC74F6}"},
    };
    for (const PublishedId& row : table) {
        EXPECT_EQ(row.text, Text(*row.id));
    }
}

// Some ids have two names for one value. Code may test a wave format's SubFormat against either
// name, so the pairs have to stay equal.
TEST(Guids, SubtypesAndNullIdsCoincide) {
    EXPECT_EQ(MEDIASUBTYPE_PCM, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ("{00000000-0000-0000-0000-000000000000}", Text(GUID_NULL));
    EXPECT_EQ(GUID_NULL, MEDIASUBTYPE_NULL);
    EXPECT_EQ(GUID_NULL, CLSID_NULL);
    EXPECT_EQ(GUID_NULL, TIME_FORMAT_NONE);
}

TEST(Guids, EqualityLooksAtEveryField) {
    const GUID base = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    // Each copy differs from base in a single bit of a different field, including the top bit of
    // Data1 and the last byte of Data4. A comparison that truncated a field or stopped early would
    // call one of them equal.
    GUID changed[4] = {base, base, base, base};
    changed[0].Data1 ^= 0x80000000u;
    changed[1].Data2 ^= 1;
    changed[2].Data3 ^= 0x100;
    changed[3].Data4[7] ^= 1;
    // A separate object with the same contents, so equality cannot come from comparing addresses.
    GUID same = base;
    EXPECT_TRUE(IsEqualGUID(base, same));
    EXPECT_TRUE(base == same);
    EXPECT_FALSE(base != same);
    for (const GUID& other : changed) {
        EXPECT_FALSE(IsEqualGUID(base, other));
        EXPECT_FALSE(IsEqualIID(base, other));
        EXPECT_FALSE(IsEqualCLSID(base, other));
        EXPECT_TRUE(base != other);
    }
}

// The first id was seen before initguid.h and is therefore only a declaration here, so reading its
// text proves that it links to the other unit. The second came after that header and is a
// definition in both units.
TEST(Guids, DefineGuidDeclaresOrDefinesAfterInitguid) {
    EXPECT_EQ("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", Text(IID_KvPosixTestDefined));
    // Two units defined the id: they share one object.
    EXPECT_EQ(&IID_KvPosixTestTwice, KvPosixTestTwiceAddressFromOtherUnit());
    EXPECT_EQ("{11111111-2222-3333-4444-555555555555}", Text(IID_KvPosixTestTwice));
}

TEST(Guids, StringFromGuidNeedsRoomForTheTerminator) {
    WCHAR buffer[39];
    // 38 characters would hold the text but not its terminator. The call then returns 0 and does
    // not hand back a shortened string.
    EXPECT_EQ(0, StringFromGUID2(IID_IUnknown, buffer, 38));
    EXPECT_EQ(39, StringFromGUID2(IID_IUnknown, buffer, 39));
    EXPECT_EQ(L'\0', buffer[38]);
}

// A Win32 error code and the HRESULT it must turn into.
struct Win32ToHresult {
    DWORD error;
    HRESULT expected;
};

// A non-zero code is placed in the low 16 bits below 0x8007: 87 is 0x57 and gives 0x80070057,
// which is E_INVALIDARG. Zero is the exception and must stay S_OK, not become a failure with code
// 0.
TEST(Hresults, FromWin32AndMacros) {
    const Win32ToHresult table[] = {
        {ERROR_SUCCESS, S_OK},
        {ERROR_INVALID_PARAMETER, E_INVALIDARG},
        {ERROR_OUTOFMEMORY, E_OUTOFMEMORY},
        {ERROR_ACCESS_DENIED, E_ACCESSDENIED},
        {ERROR_NOT_ENOUGH_MEMORY, static_cast<HRESULT>(0x80070008)},
    };
    for (const Win32ToHresult& row : table) {
        EXPECT_EQ(row.expected, HRESULT_FROM_WIN32(row.error)) << row.error;
    }
    EXPECT_EQ(E_INVALIDARG, MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, ERROR_INVALID_PARAMETER));
    // Severity 1, facility 4 and code 0x209 combine to 0x80040209.
    EXPECT_EQ(VFW_E_NOT_CONNECTED, MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x209));
    EXPECT_EQ(FACILITY_WIN32, HRESULT_FACILITY(E_INVALIDARG));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, HRESULT_CODE(E_INVALIDARG));
    const HRESULT codes[] = {S_OK, S_FALSE, VFW_S_NO_STOP_TIME, E_FAIL, VFW_E_TIMEOUT, E_POINTER};
    for (HRESULT hr : codes) {
        // Bit 31 alone decides. S_FALSE and VFW_S_NO_STOP_TIME are non-zero but still successes,
        // so comparing a result with S_OK is not the same as testing SUCCEEDED.
        const bool failure = (static_cast<uint32_t>(hr) & 0x80000000u) != 0;
        EXPECT_EQ(failure, FAILED(hr)) << std::hex << hr;
        EXPECT_EQ(!failure, SUCCEEDED(hr)) << std::hex << hr;
    }
}

} // namespace
