# Run by CPack (CPACK_POST_BUILD_SCRIPTS) once it has made the Debian
# packages: takes out of the library's package the maintainer scripts that
# CPack (3.25) writes for any package with a shared library in /usr/lib, which
# only call ldconfig. Debian replaced such calls with a trigger
# (activate-noawait ldconfig), which the package carries instead
# (cmake/debian/triggers); a package with both runs ldconfig twice, and
# lintian warns of it. Scripts with anything else in them stay.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

set(ldconfig_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(ldconfig_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb --field ${deb} Package
    OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT package STREQUAL CPACK_DEBIAN_LIBRARY_PACKAGE_NAME)
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/tvh-${package})
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(changed FALSE)
  foreach(script postinst postrm)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(READ ${tree}/DEBIAN/${script} text)
      if(text STREQUAL ldconfig_${script})
        file(REMOVE ${tree}/DEBIAN/${script})
        set(changed TRUE)
      endif()
    endif()
  endforeach()
  if(changed)
    execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb} OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
