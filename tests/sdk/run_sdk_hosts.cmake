# Installs the build into a fresh folder, checks the layout a host developer
# is promised (stripped binaries with their DWARF 4 debug files, the guide,
# the licence and notices, the ids library, both modules of the filter and
# of the media source, the samples), builds the
# installed samples (share/doc/KvTrksRd/samples) against that folder alone
# (find_package through CMAKE_PREFIX_PATH, the same cross compilers, no
# source-tree include path) and runs them under Wine; a host of the other
# architecture (OTHER_TRIPLE's compilers) must be refused the package in
# plain words. The built samples stay in WORK_DIR/hosts for the renderer
# test (sample_renderer_test.sh).
#
# -DBUILD_DIR= -DWORK_DIR= -DSOURCE_ROOT= -DC_COMPILER= -DCXX_COMPILER=
# -DFIND_ROOT= -DGENERATOR= -DEMULATOR= -DOBJDUMP= -DOTHER_TRIPLE=
set(stage ${WORK_DIR}/stage)
set(hosts ${WORK_DIR}/hosts)
set(other ${WORK_DIR}/other-architecture)
file(REMOVE_RECURSE ${stage} ${hosts} ${other})

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 100)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${stage})

set(doc share/doc/KvTrksRd)
foreach(file bin/KvTrksRd.dll bin/KvTrksRdReg.dll bin/KvTrksMf.dll bin/KvTrksMfReg.dll
             lib/libKvTrksRd.dll.a lib/libKvTrksMf.dll.a lib/libKvTrksRd_ids.a
             include/KvTrksRd/KvTrksRd.h include/KvTrksRd/KvTracksReader.h
             include/KvTrksRd/KvTrackEngine.h include/KvTrksRd/KvTrksMf.h lib/cmake/KvTrksRd/KvTrksRdConfig.cmake
             lib/cmake/KvTrksRd/KvTrksRdConfigVersion.cmake ${doc}/host-guide.md ${doc}/LICENSE
             ${doc}/THIRD-PARTY-NOTICES ${doc}/samples/CMakeLists.txt
             ${doc}/samples/engine/two_track_engine.cpp ${doc}/samples/player/sample_player.cpp
             ${doc}/samples/player/mf_player.cpp
             ${doc}/samples/hosts/c_host.c ${doc}/samples/hosts/cpp_host.cpp)
  if(NOT EXISTS ${stage}/${file})
    message(FATAL_ERROR "the installed SDK lacks ${file}")
  endif()
endforeach()
# The source tree's README is not the host's document.
if(EXISTS ${stage}/${doc}/README.md)
  message(FATAL_ERROR "the installed SDK carries the source tree's README")
endif()

# Each installed binary is stripped and names its debug file, which holds
# the debug information.
foreach(file KvTrksRd.dll KvTrksRdReg.dll KvTrksMf.dll KvTrksMfReg.dll kvplay.exe)
  run("objdump of ${file}" ${OBJDUMP} -h ${stage}/bin/${file})
  if(last_output MATCHES "\\.debug_" OR NOT last_output MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "bin/${file} is not stripped and linked to its debug file")
  endif()
  run("objdump of ${file}.debug" ${OBJDUMP} -h ${stage}/bin/${file}.debug)
  if(NOT last_output MATCHES "\\.debug_info")
    message(FATAL_ERROR "bin/${file}.debug holds no debug information")
  endif()
  # Our compilation units are DWARF 4 (Wine's debugger reads no DWARF 5;
  # the mingw-w64 runtime's own objects come as Debian built them) and name
  # their sources under the stable prefix, never the folder the tree was
  # built in. One DIE per unit is enough to tell.
  run("DWARF of ${file}.debug" ${OBJDUMP} --dwarf=info --dwarf-depth=1 ${stage}/bin/${file}.debug)
  string(REPLACE "\n" ";" lines "${last_output}")
  set(version "")
  set(ours 0)
  foreach(line IN LISTS lines)
    string(FIND "${line}" "${SOURCE_ROOT}/" at)
    if(line MATCHES "DW_AT_" AND NOT at EQUAL -1)
      message(FATAL_ERROR "bin/${file}.debug names the build's folder, not /KvTrksRd: ${line}")
    endif()
    if(line MATCHES "^ +Version: +([0-9]+)")
      set(version ${CMAKE_MATCH_1})
    elseif(line MATCHES "DW_AT_name.*: (/KvTrksRd/[^ ]+)$")
      math(EXPR ours "${ours} + 1")
      if(NOT version EQUAL 4)
        message(FATAL_ERROR "bin/${file}.debug: ${CMAKE_MATCH_1} is DWARF ${version}, not 4")
      endif()
    endif()
  endforeach()
  if(ours LESS 10)
    message(FATAL_ERROR "bin/${file}.debug: only ${ours} units under /KvTrksRd/")
  endif()
endforeach()

set(samples ${stage}/${doc}/samples)
run("configuring the samples" ${CMAKE_COMMAND} -S ${samples} -B ${hosts} -G ${GENERATOR}
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_FIND_ROOT_PATH=${FIND_ROOT}
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_PREFIX_PATH=${stage}
    -DCMAKE_BUILD_TYPE=Release)
run("building the samples" ${CMAKE_COMMAND} --build ${hosts})

# Nothing of the source tree reached the compilers.
file(READ ${hosts}/build.ninja ninja)
foreach(folder include src tools samples)
  string(FIND "${ninja}" "${SOURCE_ROOT}/${folder}/" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "a sample's build saw ${SOURCE_ROOT}/${folder}")
  endif()
endforeach()
# The documented post-build copy brings the debug file along.
foreach(file KvTrksRd.dll.debug KvTrksMf.dll.debug)
  if(NOT EXISTS ${hosts}/${file})
    message(FATAL_ERROR "the post-build copy left ${file} behind")
  endif()
endforeach()

foreach(host hosts/c_host hosts/cpp_host hosts/comptr_host sample_player mf_player)
  run("${host}" ${EMULATOR} ${hosts}/${host}.exe)
  message(STATUS "${last_output}")
endforeach()

# A host of the other pointer size is refused the package, with a message
# that names the architecture of the package it found.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${samples} -B ${other} -G ${GENERATOR}
                        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=${OTHER_TRIPLE}-gcc-posix
                        -DCMAKE_CXX_COMPILER=${OTHER_TRIPLE}-g++-posix
                        -DCMAKE_FIND_ROOT_PATH=/usr/${OTHER_TRIPLE}
                        -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_PREFIX_PATH=${stage}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
if(rc EQUAL 0)
  message(FATAL_ERROR "a ${OTHER_TRIPLE} host found the package:\n${out}")
endif()
if(NOT err MATCHES "considered but not accepted.*KvTrksRdConfig.cmake, version: [0-9.]+, but this package is the (32|64)-bit \\(x(86|64)\\) build; this project builds (32|64)-bit \\(x(86|64)\\) code: use the (32|64)-bit \\(x(86|64)\\) package")
  message(FATAL_ERROR "a ${OTHER_TRIPLE} host failed otherwise than by refusal:\n${err}")
endif()
message(STATUS "the package refuses a ${OTHER_TRIPLE} host, as it should")
