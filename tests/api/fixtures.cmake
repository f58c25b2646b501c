# Programs and libraries that the api tests run as a host would, each in a
# folder of its own below the build's bin folder.

# An impostor of the platform library under the real one's file name.
add_library(planted_kel SHARED ${CMAKE_CURRENT_LIST_DIR}/planted_kel.c)
set_target_properties(planted_kel PROPERTIES OUTPUT_NAME kelCommon
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/planted
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/planted
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/planted
  C_VISIBILITY_PRESET hidden)

# A host that loads the shared library by full path.
add_executable(library_host ${CMAKE_CURRENT_LIST_DIR}/library_host.c)
set_target_properties(library_host PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin/host)
if(MINGW)
  set_target_properties(planted_kel PROPERTIES PREFIX "")
  target_link_options(planted_kel PRIVATE -static-libgcc)
  target_link_options(library_host PRIVATE -static-libgcc)
else()
  target_link_libraries(library_host PRIVATE ${CMAKE_DL_LIBS})
endif()
add_dependencies(test_api planted_kel library_host)
