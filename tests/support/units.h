// Media time in the tests: REFERENCE_TIME counts 100 ns units.
#pragma once

#include "platform/platform.h"

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
