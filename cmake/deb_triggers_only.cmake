# Run by CPack after it made the packages. Into the package of a shared
# library CPack writes a postinst and a postrm whose one command is ldconfig,
# which Debian has long done through a trigger instead (the package's
# triggers file: activate-noawait ldconfig). Such a package is made again
# without the two scripts, so that it runs no maintainer script at all.
find_program(dpkg_deb NAMES dpkg-deb REQUIRED)
foreach(deb ${CPACK_PACKAGE_FILES})
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${dpkg_deb} --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(removed)
  foreach(script postinst postrm)
    set(file ${tree}/DEBIAN/${script})
    if(EXISTS ${file})
      file(READ ${file} text)
      string(REGEX REPLACE "^#!/bin/sh\n+set -e\n+if \\[ \"\\$1\" = \"[a-z]+\" \\]; then\n\tldconfig\nfi\n$"
        "" rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${deb}: ${script} does more than call ldconfig:\n${text}")
      endif()
      file(REMOVE ${file})
      list(APPEND removed ${script})
    endif()
  endforeach()
  if(removed)
    if(NOT EXISTS ${tree}/DEBIAN/triggers)
      message(FATAL_ERROR "${deb} calls ldconfig from ${removed} and has no trigger to do it")
    endif()
    execute_process(COMMAND ${dpkg_deb} --root-owner-group --build ${tree} ${deb}
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    list(JOIN removed " and " removed)
    message(STATUS "${deb}: without ${removed}, ldconfig runs through its trigger")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
