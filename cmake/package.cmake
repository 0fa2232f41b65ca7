# cpack -G DEB in the release build makes mirvel_<version>_<arch>.deb.
set(CPACK_PACKAGE_NAME mirvel)
set(CPACK_PACKAGE_CONTACT "mirvel maintainers <maintainers@users.noreply.c-seed-f9122f11.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interpreter for a small subset of Forth, and its C++ library")
# CPack puts the summary line first on its own.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "mirvel_cli runs a program given as command-line arguments on a stack of
checked 16-bit integers and prints the final stack, or a failure report.
.
The package also holds the static C++23 library mirvel, its headers, and
the files for CMake's find_package and for pkg-config; building against
them needs g++ 12 or newer.
.
mirvel_cli is not stripped: its crash and failure reports read its debug
information to name source files and lines.")
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
# g++ carries epoch 4 in Debian: a plain ">= 12" would accept every g++.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "g++ (>= 4:12)")
if(NOT MIRVEL_STATIC_CLI)
  # A dynamically linked program needs the run-time libraries it was linked with.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
set(CPACK_STRIP_FILES OFF)
# The install step then runs with the package's own prefix (/usr), which
# mirvel.pc records.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
include(CPack)
