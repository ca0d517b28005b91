# cmake --install: what a host developer gets, one package per architecture
# (the x86 and the x64 build each install their own).
#
#   bin/      KvTrksRd.dll (the filter's plain module), KvTrksRdReg.dll (the
#             module that registers itself), KvTrksMf.dll and KvTrksMfReg.dll
#             (the media source's, the same pair), kvplay.exe: stripped, each with its
#             debug information (DWARF 4) beside it in <file>.debug (found
#             by debuggers through the file's .gnu_debuglink)
#   lib/      the import libraries; libKvTrksRd_ids.a (the ids); the
#             reference engine's static libraries
#   include/KvTrksRd/            the public headers (C and C++)
#   include/KvTrksRd/refengine/  the reference engine's headers (core/ and
#                                com/, included as "refengine/core/...")
#   lib/cmake/KvTrksRd/          the package: find_package(KvTrksRd), for
#                                hosts of this build's pointer size only
#   share/doc/KvTrksRd/          host-guide.md, LICENSE, THIRD-PARTY-NOTICES
#                                and samples/ (an engine and hosts, with
#                                their CMake project)
#
# The package describes the installed files only; nothing of the source or
# build tree is needed by a host project.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# kv_install_stripped(target): installs the target's file, then moves its
# debug information into <file>.debug beside it and links the two.
function(kv_install_stripped target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
    message(FATAL_ERROR "objcopy and strip of the target are needed to install ${target}")
  endif()
  install(CODE "
    set(KV_OBJCOPY \"${CMAKE_OBJCOPY}\")
    set(KV_STRIP \"${CMAKE_STRIP}\")
    set(KV_FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\")
    include(\"${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KvStripDebug.cmake\")")
endfunction()

# The host's documents: the guide (not the source tree's README), the
# licence with the notices of what the binaries contain, and the samples.
set(KV_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/KvTrksRd)
install(FILES ${PROJECT_SOURCE_DIR}/docs/host-guide.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES DESTINATION ${KV_DOC_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/samples/ DESTINATION ${KV_DOC_DIR}/samples)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/KvTrksRd
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

set(KV_INSTALLED_MODULES "")
foreach(module KvTrksRd KvTrksRdReg KvTrksMf KvTrksMfReg)
  if(TARGET ${module})
    kv_install_stripped(${module})
    list(APPEND KV_INSTALLED_MODULES ${module})
  endif()
endforeach()

if(TARGET kvplay)
  kv_install_stripped(kvplay)
endif()

# KvTrksRd::ids: the product's ids, defined once, for hosts that would
# rather link them than define them (the INITGUID way still works).
set(KV_INSTALLED_IDS OFF)
if(KV_TARGET_WIN32)
  # The media source's three ids in a member of their own (KvTrksMf.h after
  # the Media Foundation headers), so that a filter host's link pulls in
  # nothing of Media Foundation.
  set(KV_MF_IDS ${CMAKE_BINARY_DIR}/KvTrksRd_mf_ids.c)
  file(CONFIGURE OUTPUT ${KV_MF_IDS} CONTENT "\
/* The media source's ids (KvTrksMf.h), defined for KvTrksRd::ids. */
#include <objbase.h>
#include <mfidl.h>

#include <initguid.h>

#include <KvTrksRd/KvTrksMf.h>
")
  add_library(KvTrksRd_ids STATIC ${PROJECT_SOURCE_DIR}/src/module/host_ids.c ${KV_MF_IDS})
  target_include_directories(KvTrksRd_ids PRIVATE ${PROJECT_SOURCE_DIR}/include)
  install(TARGETS KvTrksRd_ids ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(KV_INSTALLED_IDS ON)
endif()

# The reference engine: the worked example of the engine interfaces, as a
# library a host may link while it writes its own. Its headers reach the SDK
# through "platform/platform.h", installed beside them.
set(KV_INSTALLED_REFENGINE OFF)
if(KV_TARGET_WIN32 AND TARGET kv_refengine AND TARGET kv_refcore AND TARGET kv_dss)
  install(TARGETS kv_refengine kv_refcore kv_dss ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/refengine/
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KvTrksRd/refengine FILES_MATCHING PATTERN "*.h")
  install(FILES ${PROJECT_SOURCE_DIR}/src/platform/platform.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KvTrksRd/refengine/platform)
  set(KV_INSTALLED_REFENGINE ON)
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KV_PACKAGE_ARCH "32-bit (x86)")
else()
  set(KV_PACKAGE_ARCH "64-bit (x64)")
endif()
set(KV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KvTrksRd)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KvTrksRdConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/KvTrksRdConfig.cmake
                              INSTALL_DESTINATION ${KV_PACKAGE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR
                                        CMAKE_INSTALL_LIBDIR)
# The version check also refuses a host of the other architecture, in plain
# words (cmake/KvTrksRdConfigVersion.cmake.in).
configure_file(${CMAKE_CURRENT_LIST_DIR}/KvTrksRdConfigVersion.cmake.in
               ${CMAKE_BINARY_DIR}/KvTrksRdConfigVersion.cmake @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/KvTrksRdConfig.cmake
              ${CMAKE_BINARY_DIR}/KvTrksRdConfigVersion.cmake
        DESTINATION ${KV_PACKAGE_DIR})
