# Leak detection is on in the sanitizer build (LeakSanitizer comes with
# ASan on Linux, and nothing here turns it off): a program that leaks must
# fail. The probe is not a GoogleTest case, so that the leak is the only
# thing that can fail it.
if(NOT KV_SANITIZE OR KV_TARGET_WIN32)
  return()
endif()
add_executable(reliability_memory_leak_probe memory_leak_probe.cpp)
add_test(NAME MemoryLeakProbe.LeakFailsTheTest COMMAND reliability_memory_leak_probe)
set_tests_properties(MemoryLeakProbe.LeakFailsTheTest PROPERTIES WILL_FAIL TRUE TIMEOUT 60)
