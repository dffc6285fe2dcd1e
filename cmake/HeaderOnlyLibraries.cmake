# nlohmann-json and CLI11, both header-only, as one INTERFACE target:
# tvh_header_only_libraries. TVH_HAVE_HEADER_ONLY_LIBRARIES tells whether
# they are there; without them tvhinfo is left out and tvhmake still builds.
#
# Native builds take the packages' own CMake configurations. The Windows
# cross build may not add /usr/include to its search path (the host's C
# headers would shadow MinGW's), so it gets a directory of its own in the
# build tree holding symbolic links to just the two header directories.
set(TVH_HAVE_HEADER_ONLY_LIBRARIES FALSE)
if(CMAKE_CROSSCOMPILING)
  if(EXISTS "/usr/include/nlohmann" AND EXISTS "/usr/include/CLI")
    set(TVH_HAVE_HEADER_ONLY_LIBRARIES TRUE)
    add_library(tvh_header_only_libraries INTERFACE)
    set(tvh_host_headers "${CMAKE_BINARY_DIR}/host-headers")
    file(MAKE_DIRECTORY "${tvh_host_headers}")
    foreach(dir nlohmann CLI)
      file(CREATE_LINK "/usr/include/${dir}" "${tvh_host_headers}/${dir}" SYMBOLIC)
    endforeach()
    target_include_directories(tvh_header_only_libraries SYSTEM INTERFACE "${tvh_host_headers}")
  endif()
else()
  find_package(nlohmann_json 3.10 QUIET)
  find_package(CLI11 2.1 QUIET)
  if(nlohmann_json_FOUND AND CLI11_FOUND)
    set(TVH_HAVE_HEADER_ONLY_LIBRARIES TRUE)
    add_library(tvh_header_only_libraries INTERFACE)
    target_link_libraries(tvh_header_only_libraries INTERFACE nlohmann_json::nlohmann_json CLI11::CLI11)
  endif()
endif()
if(NOT TVH_HAVE_HEADER_ONLY_LIBRARIES)
  message(WARNING "tvhinfo is left out: it needs nlohmann-json3-dev and libcli11-dev")
endif()
