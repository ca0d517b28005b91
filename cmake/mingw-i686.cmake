# Cross build for 32-bit Windows with mingw-w64.
#
# Floating point on SSE2, not the x87 unit: x87 arithmetic rounds to the
# precision the host process has set in its control word (mingw's start-up
# code: 64 bits, MSVC's: 53), so buffer sizes, time stamps and synthesised
# audio would differ from host to host and from the x64 build. Every x86
# processor the supported Windows versions run on has SSE2.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KV_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
