// An HRESULT as a person reads it: "0x80040207 (There is no common media
// type between these pins.)", from the system's messages and DirectShow's.
#pragma once

#include <string>

#include "platform/platform.h"

namespace KvPlay {

std::string HResultText(HRESULT hr);

} // namespace KvPlay
