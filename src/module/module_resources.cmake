# kv_module_resources(target description): compiles the version resource
# (KvTrksRd.rc, with a kv_module_version.h generated for this DLL) and links
# it into the target. windres runs as a custom command rather than as CMake's
# RC language, because the C/C++ warning flags of the build mean nothing to
# it.
function(kv_module_resources target description)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/module/${target})
  set(KV_MODULE_NAME ${target})
  # The architecture in the description, so that the x86 and the x64 file
  # tell themselves apart in a properties page or an installer's log.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KV_MODULE_ARCH x86)
  else()
    set(KV_MODULE_ARCH x64)
  endif()
  set(KV_MODULE_DESCRIPTION "${description} (${KV_MODULE_ARCH})")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/kv_module_version.h.in
                 ${dir}/kv_module_version.h @ONLY)
  set(rc ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/KvTrksRd.rc)
  set(deps ${rc} ${dir}/kv_module_version.h)
  set(includes -I${dir})
  add_custom_command(
    OUTPUT ${dir}/resources.rc.o
    COMMAND ${CMAKE_RC_COMPILER} ${includes} -O coff -i ${rc} -o ${dir}/resources.rc.o
    DEPENDS ${deps}
    COMMENT "Resources of ${target}.dll"
    VERBATIM)
  target_sources(${target} PRIVATE ${dir}/resources.rc.o)
endfunction()
