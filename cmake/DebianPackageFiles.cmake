# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) once it has installed each component
# into its staging directory, before it makes the packages: gives each
# Debian package what Debian's own tools (dh_installdocs,
# dh_installchangelogs, dh_compress) would give it, which CPack does not:
#   /usr/share/doc/PACKAGE/copyright     machine-readable, from LICENSE
#   /usr/share/doc/PACKAGE/changelog.gz  Debian's format, from CHANGELOG.md
#   man pages compressed with gzip -9n (no name or time in the header, so
#   the same page always gives the same bytes)
#   programs and libraries stripped as dh_strip strips them: CPack's strip
#   leaves the compiler's .comment and .note sections, and none of the
#   static library's debugging information goes
# Other generators (the Windows ZIP) get nothing from here.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/DebianChangelog.cmake)

set(source ${CPACK_TVH_SOURCE_DIR})
set(work ${CPACK_TOPLEVEL_DIRECTORY}/tvh-debian)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work})

# The changelog, for the version being packaged: a CHANGELOG.md whose newest
# entry is another version is a release not yet written up.
tvh_debian_changelog(changelog ${source}/CHANGELOG.md ${CPACK_DEBIAN_PACKAGE_SOURCE} "${CPACK_PACKAGE_CONTACT}")
if(NOT changelog MATCHES "^[^ ]+ \\(([^)]+)\\)")
  message(FATAL_ERROR "no version in the changelog made from CHANGELOG.md")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest entry is ${CMAKE_MATCH_1}, the packages are ${CPACK_PACKAGE_VERSION}: "
                      "add an entry for ${CPACK_PACKAGE_VERSION}")
endif()
file(WRITE ${work}/changelog "${changelog}")
execute_process(COMMAND gzip -9n ${work}/changelog COMMAND_ERROR_IS_FATAL ANY)

# The copyright file (copyright-format 1.0): the notice and the license text
# of LICENSE, which Debian calls the Expat license.
file(READ ${source}/LICENSE license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(Permission is hereby granted.*)$")
  message(FATAL_ERROR "${source}/LICENSE is not the MIT License this script knows how to describe")
endif()
set(holder "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" text)
string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
string(REGEX REPLACE "\n" "\n " text "${text}")
file(WRITE ${work}/copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: TVH Maker
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${holder}
License: Expat

License: Expat
 ${text}
")

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${component}${CPACK_PACKAGING_INSTALL_PREFIX})
  if(NOT package OR NOT IS_DIRECTORY ${root})
    message(FATAL_ERROR "no package name or staging directory for the component ${component}")
  endif()
  file(COPY ${work}/copyright ${work}/changelog.gz DESTINATION ${root}/share/doc/${package}
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(GLOB pages LIST_DIRECTORIES false ${root}/share/man/man*/*.[0-9])
  foreach(page IN LISTS pages)
    execute_process(COMMAND gzip -9nf ${page} COMMAND_ERROR_IS_FATAL ANY)
  endforeach()

  # (No list is named as its kind: CPack runs this without policy CMP0054,
  # so a quoted word that names a variable would stand for its value.)
  set(unneeded --remove-section=.comment --remove-section=.note)
  file(GLOB program_files LIST_DIRECTORIES false ${root}/bin/*)
  file(GLOB_RECURSE shared_files LIST_DIRECTORIES false ${root}/lib/*.so.*)
  file(GLOB_RECURSE static_files LIST_DIRECTORIES false ${root}/lib/*.a)
  foreach(kind program shared static)
    if(kind STREQUAL "program")
      set(options ${unneeded})
    elseif(kind STREQUAL "shared")
      set(options ${unneeded} --strip-unneeded)
    else()
      set(options ${unneeded} --strip-debug --enable-deterministic-archives)
    endif()
    foreach(file IN LISTS ${kind}_files)
      if(NOT IS_SYMLINK ${file})
        execute_process(COMMAND ${CPACK_TVH_STRIP} ${options} ${file} COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endforeach()
  endforeach()
endforeach()
