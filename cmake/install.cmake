# Three install components, which the Debian package's three packages are
# made from: Runtime (the shared library), Development (the headers, the
# static library, the shared library's link name, the CMake and pkg-config
# files) and Programs (mirvel_cli and mirvel with their manual pages; see
# mirvel_program_files). Each carries the licences of what it holds and the
# changelog in a documentation directory named after its package.
#
# Under a parent project that builds the shared library, the Runtime
# component is installed even with MIRVEL_INSTALL off: the parent's programs
# need the library, and its install or package would be broken without it.
include(CMakePackageConfigHelpers)

set(mirvel_runtime_package libmirvel${MIRVEL_SOVERSION})
set(mirvel_docdir_Runtime ${CMAKE_INSTALL_DATAROOTDIR}/doc/${mirvel_runtime_package})
set(mirvel_docdir_Development ${CMAKE_INSTALL_DATAROOTDIR}/doc/libmirvel-dev)
set(mirvel_docdir_Programs ${CMAKE_INSTALL_DATAROOTDIR}/doc/mirvel)

set(mirvel_installed)
set(mirvel_shared_library)
foreach(library mirvel mirvel_shared)
  if(TARGET ${library})
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      set(mirvel_shared_library ${library})
    endif()
    list(APPEND mirvel_installed ${library})
  endif()
endforeach()

set(mirvel_doc_components)
if(mirvel_shared_library)
  # A shared library is not executable (Debian policy 8.1).
  set(mirvel_library_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  if(MIRVEL_INSTALL)
    install(TARGETS ${mirvel_installed} EXPORT mirvelTargets
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
        NAMELINK_COMPONENT Development PERMISSIONS ${mirvel_library_permissions}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  else()
    install(TARGETS ${mirvel_shared_library}
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_SKIP
        PERMISSIONS ${mirvel_library_permissions}
      RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  endif()
  list(APPEND mirvel_doc_components Runtime)
elseif(MIRVEL_INSTALL)
  install(TARGETS mirvel EXPORT mirvelTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
endif()

if(MIRVEL_INSTALL)
  list(APPEND mirvel_doc_components Development)
  if(MIRVEL_BUILD_PROGRAMS)
    list(APPEND mirvel_doc_components Programs)
  endif()

  install(DIRECTORY ${PROJECT_SOURCE_DIR}/mirvel-lib/include/mirvel
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
  install(FILES ${PROJECT_BINARY_DIR}/mirvel-lib/include/mirvel/version.hpp
    ${PROJECT_BINARY_DIR}/mirvel-lib/include/mirvel/export.hpp
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/mirvel COMPONENT Development)

  # The package files describe whichever libraries were built: static, shared
  # or both (mirvel::mirvel is then the shared one, mirvel::mirvel_static the other).
  set(mirvel_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/mirvel)
  install(EXPORT mirvelTargets NAMESPACE mirvel:: DESTINATION ${mirvel_cmake_dir}
    COMPONENT Development)
  set(MIRVEL_LICENSE "MIT AND BSD-2-Clause")
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/mirvelConfig.cmake.in
    ${PROJECT_BINARY_DIR}/mirvelConfig.cmake INSTALL_DESTINATION ${mirvel_cmake_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/mirvelConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/mirvelConfig.cmake
    ${PROJECT_BINARY_DIR}/mirvelConfigVersion.cmake DESTINATION ${mirvel_cmake_dir}
    COMPONENT Development)

  install(CODE "
    set(MIRVEL_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/cmake/mirvel.pc.in\")
    set(MIRVEL_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
    set(MIRVEL_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
    set(MIRVEL_LICENSE \"${MIRVEL_LICENSE}\")
    set(PROJECT_DESCRIPTION \"${PROJECT_DESCRIPTION}\")
    set(PROJECT_VERSION \"${PROJECT_VERSION}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_pkgconfig.cmake\")"
    COMPONENT Development)
endif()

if(NOT mirvel_doc_components)
  return()
endif()

# The licences of everything installed, in Debian's machine-readable form,
# and the release history; Debian keeps changelogs compressed. The programs'
# paragraphs name what a static link puts into them.
if(MIRVEL_BUILD_PROGRAMS AND MIRVEL_INSTALL)
  if(MIRVEL_STATIC_CLI)
    set(MIRVEL_RUNTIME_COPYRIGHT
      "\n 1991-2023 The GNU C Library's authors (see /usr/share/doc/libc6/copyright)")
    set(MIRVEL_RUNTIME_LICENSES " and LGPL-2.1+ and GPL-3+ with GCC-Runtime-3.1 exception")
    set(MIRVEL_RUNTIME_PARTS "
  - the GNU C Library (Debian's libc6-dev): LGPL-2.1+, with some parts
    under other free licences, which /usr/share/doc/libc6/copyright lists
  - the GNU C++ Library and GCC's run-time support (Debian's
    libstdc++-12-dev and libgcc-12-dev): GPL-3+ with GCC-Runtime-3.1 exception")
    file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/copyright-runtime
      MIRVEL_RUNTIME_LICENSE_TEXTS)
    # mirvel's line editing: in a static link, libedit and the parts of
    # ncurses' terminfo library and of libbsd that it calls (libmd, linked
    # after libbsd, gives it nothing); otherwise the shared libedit.
    set(MIRVEL_EDIT_COPYRIGHT "
 1992, 1993 The Regents of the University of California
 1998-2018 Free Software Foundation, Inc.
 1996-2021 Thomas E. Dickey
 1999, 2005 The NetBSD Foundation, Inc.
 1998, 2015 Todd C. Miller")
    set(MIRVEL_EDIT_LICENSES
      " and BSD-3-clause-Regents and X11-ncurses and BSD-2-clause-NetBSD and ISC")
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
  else()
    set(MIRVEL_EDIT_PARTS ", and uses
 libedit, BSD editline (Debian's libedit2), as a shared library for the
 session's line editing")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright-programs.in
    ${PROJECT_BINARY_DIR}/copyright-programs @ONLY)
  file(READ ${PROJECT_BINARY_DIR}/copyright-programs MIRVEL_PROGRAMS_COPYRIGHT)
  string(PREPEND MIRVEL_PROGRAMS_COPYRIGHT "\n")
  file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/copyright-programs-licenses
    MIRVEL_PROGRAMS_LICENSE_TEXTS)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
  ${PROJECT_BINARY_DIR}/copyright @ONLY)

find_program(MIRVEL_GZIP gzip)
set(mirvel_changelog ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
if(MIRVEL_GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${MIRVEL_GZIP} -9nc ${mirvel_changelog} > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${mirvel_changelog}
    COMMENT "Compressing the changelog")
  add_custom_target(mirvel_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  set(mirvel_changelog ${PROJECT_BINARY_DIR}/changelog.gz)
endif()
foreach(component ${mirvel_doc_components})
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${mirvel_changelog}
    DESTINATION ${mirvel_docdir_${component}} COMPONENT ${component})
endforeach()
