# Finds libdeflate (Debian libdeflate-dev), which has no CMake package of its
# own in the versions Debian 12 ships. Sets Libdeflate_FOUND and defines the
# imported target Libdeflate::Libdeflate. With Libdeflate_USE_STATIC_LIBS the
# static library is looked for.
find_path(Libdeflate_INCLUDE_DIR NAMES libdeflate.h)
if(Libdeflate_USE_STATIC_LIBS)
  find_library(Libdeflate_LIBRARY NAMES libdeflate.a)
else()
  find_library(Libdeflate_LIBRARY NAMES deflate)
endif()
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libdeflate REQUIRED_VARS Libdeflate_LIBRARY Libdeflate_INCLUDE_DIR)
if(Libdeflate_FOUND AND NOT TARGET Libdeflate::Libdeflate)
  add_library(Libdeflate::Libdeflate UNKNOWN IMPORTED)
  set_target_properties(Libdeflate::Libdeflate PROPERTIES
    IMPORTED_LOCATION "${Libdeflate_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Libdeflate_INCLUDE_DIR}")
endif()
mark_as_advanced(Libdeflate_INCLUDE_DIR Libdeflate_LIBRARY)
