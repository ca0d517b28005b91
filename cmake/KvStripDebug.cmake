# Run at install time (cmake/KvInstall.cmake): moves the debug information
# of the installed KV_FILE into KV_FILE.debug beside it, strips KV_FILE and
# links it to the .debug file (.gnu_debuglink, which names the file without
# a folder: so objcopy runs in the file's folder).
get_filename_component(dir ${KV_FILE} DIRECTORY)
get_filename_component(name ${KV_FILE} NAME)
foreach(step "${KV_OBJCOPY};--only-keep-debug;${name};${name}.debug"
             "${KV_STRIP};--strip-unneeded;${name}"
             "${KV_OBJCOPY};--add-gnu-debuglink=${name}.debug;${name}")
  execute_process(COMMAND ${step} WORKING_DIRECTORY ${dir} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${step}' failed in ${dir}")
  endif()
endforeach()
message(STATUS "Stripped: ${KV_FILE} (debug information: ${name}.debug)")
