# Installs BUILD_DIR into a fresh PREFIX and checks that every kind of file
# a user needs arrived there (LIBRARY: the library's file name, libmirvel.a
# or libmirvel.so), and nothing that only the Debian package holds.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  COMMAND_ERROR_IS_FATAL ANY)
set(files include/mirvel/mirvel.hpp include/mirvel/version.hpp include/mirvel/export.hpp
  ${LIBDIR}/${LIBRARY} ${LIBDIR}/cmake/mirvel/mirvelConfig.cmake
  ${LIBDIR}/cmake/mirvel/mirvelConfigVersion.cmake ${LIBDIR}/pkgconfig/mirvel.pc
  share/doc/mirvel/copyright share/doc/mirvel/changelog.gz)
if(PROGRAMS)
  list(APPEND files bin/mirvel_cli bin/mirvel)
endif()
foreach(file ${files})
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(page mirvel_cli mirvel)
  file(GLOB man ${PREFIX}/share/man/man1/${page}.1*)
  if(PROGRAMS AND NOT man)
    message(FATAL_ERROR "not installed: share/man/man1/${page}.1")
  endif()
endforeach()
if(EXISTS ${PREFIX}/share/lintian)
  message(FATAL_ERROR "a plain install holds the package's lintian overrides")
endif()
