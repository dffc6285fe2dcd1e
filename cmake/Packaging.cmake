# What `cmake --install` puts in place, and the packages that CPack builds
# from it: the two programs, the library (libtvhmaker.so.2 and libtvhmaker.a;
# on Windows tvhmaker.dll, its import library tvhmaker.dll.a and
# libtvhmaker.a), its three public headers, a CMake package configuration
# (find_package(tvhmaker): targets tvhmaker::tvhmaker and
# tvhmaker::tvhmaker_static), a pkg-config file and the man pages; on Windows
# also the README with the documents in docs/, the license and the changelog.
#
# Each file belongs to one of three components, which are the three Debian
# packages: `programs` (tvhmaker), `library` (libtvhmaker2: the shared
# library alone, named after its SONAME as Debian's library policy asks, so
# that a later libtvhmaker2 can be installed beside it) and `development`
# (libtvhmaker-dev). The Windows ZIP holds all three.
include(CMakePackageConfigHelpers)

set(TVH_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tvhmaker")

install(TARGETS tvhmake RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
if(TARGET tvhinfo)
  install(TARGETS tvhinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
endif()
if(WIN32)
  # Beside the programs in the ZIP; the documents in docs/, which the README
  # links to, at the same place relative to it.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION . COMPONENT programs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION docs COMPONENT programs FILES_MATCHING PATTERN "*.md")
else()
  install(FILES ${PROJECT_SOURCE_DIR}/man/tvhmake.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  if(TARGET tvhinfo)
    install(FILES ${PROJECT_SOURCE_DIR}/man/tvhinfo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
  endif()
endif()

# The headers of the front door and nothing below it: they include only each
# other and the standard library. In a directory of the package's own, so
# that a program writes <tvhmaker/tvhmaker.h> and <tvhmaker/Package.h>.
# .ci/package.sh checks that these are all and that each compiles alone.
install(FILES
  ${PROJECT_SOURCE_DIR}/include/tvhmaker/Package.h
  ${PROJECT_SOURCE_DIR}/include/tvhmaker/tvhmaker.h
  ${PROJECT_BINARY_DIR}/include/tvhmaker_export.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tvhmaker COMPONENT development)
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/man/tvhmaker.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
endif()

# The shared library and the static one, each in an export set of its own:
# the static one's users need zlib (and libdeflate, and the thread library),
# which the package configuration looks for only for it.
set_target_properties(tvhmaker PROPERTIES EXPORT_NAME tvhmaker)
set_target_properties(tvhmaker_static PROPERTIES EXPORT_NAME tvhmaker_static)
# The shared library's file and its SONAME link are the library's; the link
# a linker takes (libtvhmaker.so) and the import library are for building.
# A shared library is read, not run: no execute bits (Debian's rule).
install(TARGETS tvhmaker EXPORT tvhmakerTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS tvhmaker_static EXPORT tvhmakerStaticTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(EXPORT tvhmakerTargets NAMESPACE tvhmaker:: DESTINATION ${TVH_INSTALL_CMAKEDIR} COMPONENT development)
install(EXPORT tvhmakerStaticTargets NAMESPACE tvhmaker:: DESTINATION ${TVH_INSTALL_CMAKEDIR}
  COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tvhmakerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tvhmakerConfig.cmake INSTALL_DESTINATION ${TVH_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tvhmakerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tvhmakerConfig.cmake ${PROJECT_BINARY_DIR}/tvhmakerConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindLibdeflate.cmake
  DESTINATION ${TVH_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config (relocatable: paths from the .pc file's place). `--libs` links
# the shared library; `--static` adds what libtvhmaker.a needs: zlib (and
# libdeflate, where the build used it), the thread library, and the C++
# runtime, which a C program's link does not bring (the C++ compiler's
# implicit libraries that the C compiler's lack: -lstdc++ -lm with GCC).
set(TVH_PKGCONFIG_REQUIRES_PRIVATE "zlib")
if(TVH_USES_LIBDEFLATE)
  string(APPEND TVH_PKGCONFIG_REQUIRES_PRIVATE " libdeflate")
endif()
set(cxx_runtime ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
list(REMOVE_DUPLICATES cxx_runtime)
list(REMOVE_ITEM cxx_runtime ${CMAKE_C_IMPLICIT_LINK_LIBRARIES})
list(TRANSFORM cxx_runtime PREPEND "-l")
if(NOT WIN32)
  list(APPEND cxx_runtime "-pthread")
endif()
list(JOIN cxx_runtime " " TVH_PKGCONFIG_LIBS_PRIVATE)
file(RELATIVE_PATH TVH_PKGCONFIG_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tvhmaker.pc.in ${PROJECT_BINARY_DIR}/tvhmaker.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tvhmaker.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
