# cmake --install: what a host developer gets.
#
#   bin/      KvTrksRd.dll (the plain module), KvTrksRdReg.dll (the module
#             that registers itself), kvplay.exe
#   lib/      the import libraries; the reference engine's static libraries
#   include/KvTrksRd/            the public headers (C and C++)
#   include/KvTrksRd/refengine/  the reference engine's headers
#   lib/cmake/KvTrksRd/          the package: find_package(KvTrksRd)
#
# The package describes the installed files only; nothing of the source or
# build tree is needed by a host project.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/KvTrksRd
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")

set(KV_INSTALLED_MODULES "")
foreach(module KvTrksRd KvTrksRdReg)
  if(TARGET ${module})
    install(TARGETS ${module} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    list(APPEND KV_INSTALLED_MODULES ${module})
  endif()
endforeach()

if(TARGET kvplay)
  install(TARGETS kvplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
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

set(KV_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/KvTrksRd)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/KvTrksRdConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/KvTrksRdConfig.cmake
                              INSTALL_DESTINATION ${KV_PACKAGE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_BINDIR
                                        CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/KvTrksRdConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/KvTrksRdConfig.cmake
              ${CMAKE_BINARY_DIR}/KvTrksRdConfigVersion.cmake
        DESTINATION ${KV_PACKAGE_DIR})
