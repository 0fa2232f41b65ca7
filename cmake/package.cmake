# cpack -G DEB makes mirvel_<version>_<arch>.deb; the package preset builds it
# with the /usr prefix, so that the library lands in the multiarch directory.
set(CPACK_PACKAGE_NAME mirvel)
set(CPACK_PACKAGE_CONTACT "mirvel maintainers <maintainers@users.noreply.c-seed-f9122f11.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interpreter for a small subset of Forth, and its C++ library")
get_target_property(mirvel_type mirvel TYPE)
if(mirvel_type STREQUAL "SHARED_LIBRARY")
  set(mirvel_kind shared)
else()
  set(mirvel_kind static)
endif()
# CPack puts the summary line first on its own.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "mirvel_cli runs a program given as command-line arguments on a stack of
checked 16-bit integers and prints the final stack, or a failure report.
mirvel runs the same language from program files, with comments and errors
shown in their file and line, or in an interactive session with line
editing, history and completion.
.
The package also holds the ${mirvel_kind} C++23 library mirvel, its headers, and
the files for CMake's find_package and for pkg-config; building against
them needs g++ 12 or newer.
.
The programs are not stripped: their crash and failure reports read their
debug information to name source files and lines.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
# g++ carries epoch 4 in Debian: a plain ">= 12" would accept every g++.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "g++ (>= 4:12)")
if(NOT MIRVEL_STATIC_CLI OR mirvel_kind STREQUAL "shared")
  # A dynamically linked program needs the run-time libraries it was linked with.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_STRIP_FILES OFF)
# The install step then runs with the package's own prefix (/usr), which
# mirvel.pc records.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)

# The changelog's newest entry is the release being packaged.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog mirvel_newest LIMIT_COUNT 1)
if(NOT mirvel_newest MATCHES "^mirvel \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog starts with \"${mirvel_newest}\": "
    "its newest entry must be for mirvel ${PROJECT_VERSION}")
endif()

# lintian's overrides, each with its reason, go into the package only: the
# package installs everything a plain install does, then the component deb,
# which a plain install leaves out.
file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides mirvel_overrides)
if(MIRVEL_STATIC_CLI)
  file(READ ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides-static mirvel_static)
  string(APPEND mirvel_overrides "${mirvel_static}")
endif()
file(WRITE ${PROJECT_BINARY_DIR}/lintian-overrides "${mirvel_overrides}")
install(FILES ${PROJECT_BINARY_DIR}/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME mirvel
  COMPONENT deb EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
  "${PROJECT_BINARY_DIR};mirvel;ALL;/" "${PROJECT_BINARY_DIR};mirvel;deb;/")
include(CPack)
