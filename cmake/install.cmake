include(CMakePackageConfigHelpers)

install(TARGETS mirvel EXPORT mirvelTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/mirvel-lib/include/mirvel
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_BINARY_DIR}/mirvel-lib/include/mirvel/version.hpp
  ${PROJECT_BINARY_DIR}/mirvel-lib/include/mirvel/export.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mirvel)

# The package files describe whichever library was built, static or shared.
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

# The licences of everything installed, in Debian's machine-readable form,
# and the release history; Debian keeps changelogs compressed. The programs'
# paragraph names what a static link puts into them.
if(MIRVEL_STATIC_CLI AND MIRVEL_BUILD_PROGRAMS)
  set(MIRVEL_RUNTIME_COPYRIGHT
    "\n 1991-2023 The GNU C Library's authors (see /usr/share/doc/libc6/copyright)")
  set(MIRVEL_RUNTIME_LICENSES " and LGPL-2.1+ and GPL-3+ with GCC-Runtime-3.1 exception")
  set(MIRVEL_RUNTIME_PARTS "
  - the GNU C Library (Debian's libc6-dev): LGPL-2.1+, with some parts
    under other free licences, which /usr/share/doc/libc6/copyright lists
  - the GNU C++ Library and GCC's run-time support (Debian's
    libstdc++-12-dev and libgcc-12-dev): GPL-3+ with GCC-Runtime-3.1 exception")
endif()
# mirvel's line editing: in a static link, libedit and the parts of ncurses'
# terminfo library and of libbsd that it calls (libmd, linked after libbsd,
# gives it nothing); otherwise the shared libedit.
if(MIRVEL_STATIC_CLI AND MIRVEL_BUILD_PROGRAMS)
  set(MIRVEL_EDIT_COPYRIGHT "
 1992, 1993 The Regents of the University of California
 1998-2018 Free Software Foundation, Inc.
 1996-2021 Thomas E. Dickey
 1999, 2005 The NetBSD Foundation, Inc.
 1998, 2015 Todd C. Miller")
  set(MIRVEL_EDIT_LICENSES " and BSD-3-clause-Regents and X11-ncurses and BSD-2-clause-NetBSD and ISC")
  set(MIRVEL_EDIT_PARTS ", and links these
 statically:
  - libedit, BSD editline, for the session's line editing (Debian's
    libedit-dev): BSD-3-clause-Regents
  - ncurses' terminfo library libtinfo (Debian's libncurses-dev): X11-ncurses,
    the licence Debian's copyright of ncurses calls MIT/X11
  - of libbsd (Debian's libbsd-dev), strlcpy (ISC), and vis and unvis
    (BSD-3-clause-Regents and BSD-2-clause-NetBSD); libmd (Debian's
    libmd-dev), which libbsd is built with, is on the link and adds nothing")
  file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/copyright-edit MIRVEL_EDIT_LICENSE_TEXTS)
elseif(MIRVEL_BUILD_PROGRAMS)
  set(MIRVEL_EDIT_PARTS ", and uses
 libedit, BSD editline (Debian's libedit2), as a shared library for the
 session's line editing")
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
  ${PROJECT_BINARY_DIR}/copyright @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
find_program(MIRVEL_GZIP gzip)
set(mirvel_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
if(MIRVEL_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${MIRVEL_GZIP} -9nc ${mirvel_changelog} > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${mirvel_changelog}
    COMMENT "Compressing the changelog")
  add_custom_target(mirvel_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
else()
  install(FILES ${mirvel_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
