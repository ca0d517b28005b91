# Test helpers shared by every test folder.
#
# kv_add_gtest(NAME SOURCES f.cpp... [LIBS lib...] [HOST_ONLY] [WIN32_ONLY]
#              [NEEDS_DLL] [DEPENDS target...] [RESOURCE_LOCK name...]
#              [ENVIRONMENT VAR=value...])
#   Builds a GoogleTest executable and registers each of its cases with CTest.
#   In the Windows builds the cases run under Wine through the crossing
#   emulator; discovery happens when CTest runs, once the Wine server is up.
#   WIN32_ONLY means the Windows builds (both architectures). NEEDS_DLL: the
#   cases load the built KvTrksRd.dll from beside the executable, so it is
#   built first. DEPENDS: other targets the cases use at run time (the
#   registering module), built first; when this configuration builds one of
#   them not at all (an option turned it off), the test is left out.
#   RESOURCE_LOCK: the cases share that resource (the Wine prefix's
#   registry) and run one at a time with every other case that names it.
#   ENVIRONMENT: variables the cases run with (under Wine they reach the
#   Unix side too, where the audio drivers read theirs).

if(KV_TARGET_WIN32)
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # Its own sources are not ours to keep warning-free.
  target_compile_options(gtest PRIVATE -Wno-error)
  # Our main: after the tests it waits for every thread of the process to
  # finish starting (tests/support/win_test_main.cpp).
  add_library(kv_gtest_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/win_test_main.cpp)
  target_link_libraries(kv_gtest_main PUBLIC gtest)
  set(KV_GTEST_LIBS gtest kv_gtest_main)
else()
  find_package(GTest REQUIRED)
  set(KV_GTEST_LIBS GTest::gtest GTest::gtest_main)
endif()
include(GoogleTest)

function(kv_add_gtest name)
  cmake_parse_arguments(KV "HOST_ONLY;WIN32_ONLY;NEEDS_DLL" ""
                        "SOURCES;LIBS;DEPENDS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  if(KV_HOST_ONLY AND KV_TARGET_WIN32)
    return()
  endif()
  if(KV_WIN32_ONLY AND NOT KV_TARGET_WIN32)
    return()
  endif()
  foreach(dependency ${KV_DEPENDS})
    if(NOT TARGET ${dependency})
      return()
    endif()
  endforeach()
  add_executable(${name} ${KV_SOURCES})
  target_link_libraries(${name} PRIVATE ${KV_LIBS} ${KV_GTEST_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  if(NOT KV_TARGET_WIN32)
    find_package(Threads REQUIRED)
    target_link_libraries(${name} PRIVATE Threads::Threads)
  elseif(KV_NEEDS_DLL)
    add_dependencies(${name} KvTrksRd)
  endif()
  if(KV_DEPENDS)
    add_dependencies(${name} ${KV_DEPENDS})
  endif()
  set(properties TIMEOUT 120)
  if(KV_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${KV_RESOURCE_LOCK}")
  endif()
  if(KV_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${KV_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ${properties})
endfunction()
