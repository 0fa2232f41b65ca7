include(CMakePackageConfigHelpers)

install(TARGETS mirvel EXPORT mirvelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/mirvel-lib/include/mirvel
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/mirvel-lib/include/mirvel/version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mirvel)

set(mirvel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/mirvel)
install(EXPORT mirvelTargets NAMESPACE mirvel:: DESTINATION ${mirvel_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mirvelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/mirvelConfig.cmake INSTALL_DESTINATION ${mirvel_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/mirvelConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/mirvelConfig.cmake
  ${PROJECT_BINARY_DIR}/mirvelConfigVersion.cmake DESTINATION ${mirvel_cmake_dir})

install(CODE "
  set(MIRVEL_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/mirvel.pc.in\")
  set(MIRVEL_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(MIRVEL_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_pkgconfig.cmake\")")

# The manual page carries the version; Debian keeps manual pages compressed.
configure_file(${PROJECT_SOURCE_DIR}/mirvel-cli/doc/mirvel_cli.1.in
  ${PROJECT_BINARY_DIR}/mirvel_cli.1 @ONLY)
find_program(MIRVEL_GZIP gzip)
if(MIRVEL_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/mirvel_cli.1.gz
    COMMAND ${MIRVEL_GZIP} -9nf -k ${PROJECT_BINARY_DIR}/mirvel_cli.1
    DEPENDS ${PROJECT_BINARY_DIR}/mirvel_cli.1
    COMMENT "Compressing the manual page")
  add_custom_target(mirvel_man ALL DEPENDS ${PROJECT_BINARY_DIR}/mirvel_cli.1.gz)
  install(FILES ${PROJECT_BINARY_DIR}/mirvel_cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  install(FILES ${PROJECT_BINARY_DIR}/mirvel_cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
