# Installs BUILD_DIR into a fresh PREFIX and checks that every kind of file
# a user needs arrived there.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  COMMAND_ERROR_IS_FATAL ANY)
foreach(file bin/mirvel_cli include/mirvel/mirvel.hpp include/mirvel/version.hpp
    ${LIBDIR}/libmirvel.a ${LIBDIR}/cmake/mirvel/mirvelConfig.cmake
    ${LIBDIR}/cmake/mirvel/mirvelConfigVersion.cmake ${LIBDIR}/pkgconfig/mirvel.pc)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(GLOB man ${PREFIX}/share/man/man1/mirvel_cli.1*)
if(NOT man)
  message(FATAL_ERROR "not installed: share/man/man1/mirvel_cli.1")
endif()
