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
