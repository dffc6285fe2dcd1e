# What `cmake --install` puts in place, and the .deb that CPack builds:
# the two programs, the three static libraries with their public headers, a
# CMake package configuration (find_package(tvhmaker), targets
# tvhmaker::platform, tvhmaker::zip, tvhmaker::libarchive) and the man pages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers keep their layer directory (platform/..., zip/..., libarchive/...)
# under a directory of the package's own, so the generic names of the layers
# do not land directly in /usr/include.
set(TVH_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/tvhmaker")
set(TVH_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/tvhmaker")

install(TARGETS tvhmake RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/tvhmake.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET tvhinfo)
  install(TARGETS tvhinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/man/tvhinfo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set_target_properties(tvh_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(tvh_zip PROPERTIES EXPORT_NAME zip)
set_target_properties(tvh_libarchive PROPERTIES EXPORT_NAME libarchive)
install(TARGETS tvh_platform tvh_zip tvh_libarchive EXPORT tvhmakerTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The headers a program that uses the library needs (the package object,
# its item and result types, the item reader and its results, the archive
# API and its result codes) and the
# headers they include; everything else stays inside. .ci/package.sh
# compiles each installed header on its own, which fails if one is missing.
set(TVH_PUBLIC_HEADERS
  libarchive/LibArchive.h
  libarchive/LibItem.h
  libarchive/ItemReader.h
  libarchive/Results.h
  libarchive/ZipEntry.h
  zip/ItemConversion.h
  zip/ZipArchive.h
  zip/ZipResult.h
  platform/CountedString.h
  platform/FileSystem.h
  platform/InputFile.h
  platform/Memory.h
  platform/NameMap.h
  platform/RandomAccessFile.h
  platform/Text.h
  platform/Time.h
)
foreach(header ${TVH_PUBLIC_HEADERS})
  get_filename_component(directory ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${TVH_INSTALL_INCLUDEDIR}/${directory})
endforeach()

install(EXPORT tvhmakerTargets NAMESPACE tvhmaker:: DESTINATION ${TVH_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tvhmakerConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tvhmakerConfig.cmake INSTALL_DESTINATION ${TVH_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tvhmakerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/tvhmakerConfig.cmake ${PROJECT_BINARY_DIR}/tvhmakerConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/FindLibdeflate.cmake
  DESTINATION ${TVH_INSTALL_CMAKEDIR})

# The same libraries for pkg-config (relocatable: paths from the .pc file's place).
# zlib (and libdeflate, where the build used it) inflates item data: a
# program linking the static libraries links them too.
set(TVH_PKGCONFIG_REQUIRES_PRIVATE "zlib")
if(TVH_USES_LIBDEFLATE)
  string(APPEND TVH_PKGCONFIG_REQUIRES_PRIVATE " libdeflate")
endif()
set(TVH_PKGCONFIG_LIBS_PRIVATE "")
if(NOT WIN32)
  set(TVH_PKGCONFIG_LIBS_PRIVATE "-pthread")
endif()
file(RELATIVE_PATH TVH_PKGCONFIG_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
configure_file(${PROJECT_SOURCE_DIR}/cmake/tvhmaker.pc.in ${PROJECT_BINARY_DIR}/tvhmaker.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tvhmaker.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)


set(CPACK_PACKAGE_NAME tvhmaker)
set(CPACK_PACKAGE_VENDOR "TVH Maker")
set(CPACK_PACKAGE_CONTACT "TVH Maker maintainers <maintainers@tvhmaker.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Index maker and inspector for ZIP theme packages, with its library")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
find_program(TVH_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TVH_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
