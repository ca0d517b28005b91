// Self-registration result codes.
#pragma once

#include <winerror.h>
