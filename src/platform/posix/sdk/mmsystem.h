// Multimedia system declarations: here only the wave format records.
#pragma once

#include <mmreg.h>
