# Installs the build into a fresh folder, checks the layout a host developer
# is promised (stripped binaries with their debug files, the documents and
# samples), builds the C and C++ host programs against that folder alone
# (find_package through CMAKE_PREFIX_PATH, the same cross compilers, no
# source-tree include path) and runs them under Wine; a host of the other
# architecture (OTHER_TRIPLE's compilers) must not find the package.
#
# -DBUILD_DIR= -DWORK_DIR= -DHOST_SOURCE= -DC_COMPILER= -DCXX_COMPILER=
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

foreach(file bin/KvTrksRd.dll bin/KvTrksRdReg.dll lib/libKvTrksRd.dll.a
             include/KvTrksRd/KvTrksRd.h include/KvTrksRd/KvTracksReader.h
             include/KvTrksRd/KvTrackEngine.h lib/cmake/KvTrksRd/KvTrksRdConfig.cmake
             lib/cmake/KvTrksRd/KvTrksRdConfigVersion.cmake share/doc/KvTrksRd/README.md
             share/doc/KvTrksRd/samples/c_host.c share/doc/KvTrksRd/samples/cpp_host.cpp
             share/doc/KvTrksRd/samples/CMakeLists.txt)
  if(NOT EXISTS ${stage}/${file})
    message(FATAL_ERROR "the installed SDK lacks ${file}")
  endif()
endforeach()

# Each installed binary is stripped and names its debug file, which holds
# the debug information.
foreach(file KvTrksRd.dll KvTrksRdReg.dll kvplay.exe)
  run("objdump of ${file}" ${OBJDUMP} -h ${stage}/bin/${file})
  if(last_output MATCHES "\\.debug_" OR NOT last_output MATCHES "\\.gnu_debuglink")
    message(FATAL_ERROR "bin/${file} is not stripped and linked to its debug file")
  endif()
  run("objdump of ${file}.debug" ${OBJDUMP} -h ${stage}/bin/${file}.debug)
  if(NOT last_output MATCHES "\\.debug_info")
    message(FATAL_ERROR "bin/${file}.debug holds no debug information")
  endif()
endforeach()

run("configuring the hosts" ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${hosts} -G ${GENERATOR}
    -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=${C_COMPILER}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_FIND_ROOT_PATH=${FIND_ROOT}
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_PREFIX_PATH=${stage}
    -DCMAKE_BUILD_TYPE=Release)
run("building the hosts" ${CMAKE_COMMAND} --build ${hosts})

# Nothing of the source tree reached the compilers.
file(READ ${hosts}/build.ninja ninja)
get_filename_component(source_root ${HOST_SOURCE}/../../.. ABSOLUTE)
foreach(folder include src tools)
  string(FIND "${ninja}" "${source_root}/${folder}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "a host build saw ${source_root}/${folder}")
  endif()
endforeach()

foreach(host c_host cpp_host comptr_host)
  run("${host}" ${EMULATOR} ${hosts}/${host}.exe)
  message(STATUS "${last_output}")
endforeach()

# A host of the other pointer size is refused the package, with a message
# that names the architecture of the package it found.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${HOST_SOURCE} -B ${other} -G ${GENERATOR}
                        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=${OTHER_TRIPLE}-gcc-posix
                        -DCMAKE_CXX_COMPILER=${OTHER_TRIPLE}-g++-posix
                        -DCMAKE_FIND_ROOT_PATH=/usr/${OTHER_TRIPLE}
                        -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_PREFIX_PATH=${stage}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 100)
if(rc EQUAL 0)
  message(FATAL_ERROR "a ${OTHER_TRIPLE} host found the package:\n${out}")
endif()
if(NOT err MATCHES "considered but not accepted.*KvTrksRdConfig.cmake, version: [0-9.]+ \\([0-9]+bit\\)")
  message(FATAL_ERROR "a ${OTHER_TRIPLE} host failed otherwise than by refusal:\n${err}")
endif()
message(STATUS "the package refuses a ${OTHER_TRIPLE} host, as it should")
