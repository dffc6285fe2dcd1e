# The packages CPack makes from the install (cmake/Packaging.cmake says what
# goes where): `cpack` in a build directory gives
#   on Windows  tvhmaker-VERSION-win32.zip (win64 for a 64-bit build): the
#               programs, tvhmaker.dll, its import library, the static
#               library, headers, CMake and pkg-config files, README,
#               license and changelog, under one top directory;
#   elsewhere   the Debian packages tvhmaker, libtvhmaker2 and
#               libtvhmaker-dev (one per component), as Debian's own tools
#               would make them: dependencies computed by dpkg-shlibdeps, an
#               shlibs file and an ldconfig trigger for the library, programs
#               and library stripped, man pages compressed, and in each
#               /usr/share/doc/PACKAGE the copyright file and changelog.gz
#               (cmake/DebianPackageFiles.cmake). Configure such a build with
#               -DCMAKE_INSTALL_PREFIX=/usr, which puts the libraries in
#               Debian's multiarch directory, and Debian's compiler flags
#               (dpkg-buildflags); .ci/debian.sh shows how.
set(CPACK_PACKAGE_NAME tvhmaker)
set(CPACK_PACKAGE_VENDOR "TVH Maker contributors")
set(CPACK_PACKAGE_CONTACT "TVH Maker maintainers <maintainers@tvhmaker.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# For the scripts CPack runs (cmake/DebianPackageFiles.cmake).
set(CPACK_TVH_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_TVH_STRIP ${CMAKE_STRIP})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  # One archive with every component.
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL programs library development)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SOURCE tvhmaker)  # the source package the changelog names
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME tvhmaker)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "index maker and inspector for ZIP theme packages
tvhmake writes the .tvh index of a ZIP theme package: for each item its
lower-case name, its position in the central directory, its size and the
offset of its central header, so that a program opening the theme finds its
items without walking the archive. tvhinfo shows an index file and the items
of a package, checks that an index still fits its package, and writes an
item's bytes to standard output.")

  set(library_description "Reads the items of ZIP theme packages by name, through the .tvh index that
tvhmake writes or through a walk of the archive's central directory, and
checks each item's headers, sizes and CRC-32 before handing out its bytes.
It has a C interface (tvhmaker.h) and a C++17 one (morvanelib::Package).")
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libtvhmaker${PROJECT_VERSION_MAJOR})
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library for reading ZIP theme packages through their index
${library_description}
.
This package holds the shared library.")
  # The shlibs file (made for each package with a shared library: this one):
  # programs built against this version need at least it.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The dynamic linker's cache is brought up to date by a trigger, as
  # Debian does it since 2015, instead of the maintainer scripts that CPack
  # writes to call ldconfig, which cmake/DebianPackageScripts.cmake takes out.
  set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/triggers)

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtvhmaker-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library for reading ZIP theme packages - development files
${library_description}
.
This package holds the headers, the static library, the CMake package, the
pkg-config file and the tvhmaker(3) manual page.")
  # The headers need the library of the same version (a component
  # dependency becomes "libtvhmaker2 (= VERSION)"); the static library's
  # users link zlib, and libdeflate where the build used it.
  set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS library)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "zlib1g-dev")
  if(TVH_USES_LIBDEFLATE)
    string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libdeflate-dev")
  endif()

  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianPackageFiles.cmake)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebianPackageScripts.cmake)
endif()
include(CPack)
