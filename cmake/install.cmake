# Installation: libraries, header, host, example installation, and the files
# that let a host project find the library (CMake package and pkg-config).
include(CMakePackageConfigHelpers)

install(TARGETS VexMks kelCommon EXPORT VexMksTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS vexmks RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/VexMks.h kel/kelCommon.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  install(FILES src/api/VexMks.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
install(DIRECTORY examples/install DESTINATION ${CMAKE_INSTALL_DATADIR}/vexmks/examples
  USE_SOURCE_PERMISSIONS)
# Three working hosts (C linked, C with LoadLibraryA, Python with ctypes).
install(FILES tests/hosts/c_host.c tests/hosts/win_host.c tests/hosts/python_host.py
  tests/hosts/CMakeLists.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/vexmks/examples/hosts)

install(EXPORT VexMksTargets NAMESPACE VexMks::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VexMks)
configure_package_config_file(cmake/VexMksConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VexMksConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VexMks)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VexMksConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VexMksConfig.cmake ${CMAKE_BINARY_DIR}/VexMksConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/VexMks)

# The .pc file names its prefix relative to itself, so that the installed
# tree can be moved (and installed with --prefix).
file(RELATIVE_PATH VEXMKS_PC_TO_PREFIX
  "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(cmake/vexmks.pc.in ${CMAKE_BINARY_DIR}/vexmks.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/vexmks.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
