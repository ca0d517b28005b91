// A translation unit that defines an id the way a module defines its own:
// the platform header first, then <initguid.h>, then DEFINE_GUID.
#include "platform/platform.h"

#include <initguid.h>

// {0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}
DEFINE_GUID(IID_KvPosixTestDefined, 0x0a1b2c3d, 0x4e5f, 0x6071, 0x82, 0x93, 0xa4, 0xb5, 0xc6, 0xd7,
            0xe8, 0xf9);

// Defined here and in guids_test.cpp as well: both definitions must link
// to one object.
DEFINE_GUID(IID_KvPosixTestTwice, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55,
            0x55, 0x55);

const GUID* KvPosixTestTwiceAddressFromOtherUnit() {
    return &IID_KvPosixTestTwice;
}
