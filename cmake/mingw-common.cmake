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

# Debug information a Windows-side debugger can read: Wine 8's winedbg reads
# DWARF up to version 4, not GCC 12's default 5. Source paths are written
# under the stable prefix /KvTrksRd instead of wherever the tree was checked
# out (gdb: set substitute-path /KvTrksRd <checkout>). The mingw-w64
# runtime's own objects, linked in, come as they were built (DWARF 5 in
# Debian's packages); debuggers skip those units. A build folder
# configured before these flags existed gets them added to its cache once.
set(KV_DEBUG_FLAGS "-gdwarf-4 -fdebug-prefix-map=${CMAKE_SOURCE_DIR}=/KvTrksRd")
string(APPEND CMAKE_C_FLAGS_INIT " ${KV_DEBUG_FLAGS}")
string(APPEND CMAKE_CXX_FLAGS_INIT " ${KV_DEBUG_FLAGS}")
string(APPEND CMAKE_ASM_FLAGS_INIT " ${KV_DEBUG_FLAGS}")
foreach(lang C CXX ASM)
  if(DEFINED CACHE{CMAKE_${lang}_FLAGS} AND NOT "$CACHE{CMAKE_${lang}_FLAGS}" MATCHES "-gdwarf-4")
    set(CMAKE_${lang}_FLAGS "$CACHE{CMAKE_${lang}_FLAGS} ${KV_DEBUG_FLAGS}" CACHE STRING
        "Flags used by the ${lang} compiler during all build types." FORCE)
  endif()
endforeach()
