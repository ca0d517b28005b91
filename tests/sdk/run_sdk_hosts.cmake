# Installs the build into a fresh folder, checks the layout a host developer
# is promised, builds the C and C++ host programs against that folder alone
# (find_package through CMAKE_PREFIX_PATH, the same cross compilers, no
# source-tree include path) and runs them under Wine.
#
# -DBUILD_DIR= -DWORK_DIR= -DHOST_SOURCE= -DC_COMPILER= -DCXX_COMPILER=
# -DFIND_ROOT= -DGENERATOR= -DEMULATOR=
set(stage ${WORK_DIR}/stage)
set(hosts ${WORK_DIR}/hosts)
file(REMOVE_RECURSE ${stage} ${hosts})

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
             lib/cmake/KvTrksRd/KvTrksRdConfigVersion.cmake)
  if(NOT EXISTS ${stage}/${file})
    message(FATAL_ERROR "the installed SDK lacks ${file}")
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
