# nlohmann-json and CLI11, both header-only, as one INTERFACE target:
# tvh_header_only_libraries.
#
# Native builds take the packages' own CMake configurations. The Windows
# cross build may not add /usr/include to its search path (the host's C
# headers would shadow MinGW's), so it gets a directory of its own in the
# build tree holding symbolic links to just the two header directories.
add_library(tvh_header_only_libraries INTERFACE)
if(CMAKE_CROSSCOMPILING)
  set(tvh_host_headers "${CMAKE_BINARY_DIR}/host-headers")
  file(MAKE_DIRECTORY "${tvh_host_headers}")
  foreach(dir nlohmann CLI)
    if(NOT EXISTS "/usr/include/${dir}")
      message(FATAL_ERROR "/usr/include/${dir} is missing: install nlohmann-json3-dev and libcli11-dev")
    endif()
    file(CREATE_LINK "/usr/include/${dir}" "${tvh_host_headers}/${dir}" SYMBOLIC)
  endforeach()
  target_include_directories(tvh_header_only_libraries SYSTEM INTERFACE "${tvh_host_headers}")
else()
  find_package(nlohmann_json 3.10 REQUIRED)
  find_package(CLI11 2.1 REQUIRED)
  target_link_libraries(tvh_header_only_libraries INTERFACE nlohmann_json::nlohmann_json CLI11::CLI11)
endif()
