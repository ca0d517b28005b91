# Shared part of the two mingw-w64 cross toolchains; the caller sets
# KV_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR first. The -posix compiler
# variant is used because GoogleTest needs std::thread and std::mutex, which
# the win32 thread model lacks; with static linking nothing imports
# winpthread.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KV_MINGW_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${KV_MINGW_TRIPLE}-objdump)
set(CMAKE_OBJCOPY ${KV_MINGW_TRIPLE}-objcopy)
set(CMAKE_STRIP ${KV_MINGW_TRIPLE}-strip)

set(CMAKE_FIND_ROOT_PATH /usr/${KV_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest runs the test executables under Wine with a private prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
