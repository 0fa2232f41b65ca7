# cpack -G DEB makes one Debian package per install component
# (install.cmake), each NAME_<version>_<arch>.deb:
#   libmirvel<soversion>  Runtime      the shared library, named after its SONAME
#   libmirvel-dev         Development  headers, static library, the .so link,
#                                      CMake and pkg-config files
#   mirvel                Programs     mirvel_cli and mirvel, their manual pages
# The package preset builds both libraries (MIRVEL_ALSO_SHARED) with the /usr
# prefix, so that they land in the multiarch directory; a build without the
# shared library makes the other two.
set(CPACK_PACKAGE_NAME mirvel)
set(CPACK_PACKAGE_CONTACT "mirvel maintainers <maintainers@users.noreply.c-seed-f9122f11.example>")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The three come from one source, which lintian needs to know to take their
# shared changelog and copyright.
set(CPACK_DEBIAN_PACKAGE_SOURCE mirvel)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each package's summary is the first line of its own description. CPack puts
# the project's summary line before every description unless it is CPack's
# default, which it sets to this text.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_PROJECT_NAME} built using CMake")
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

set(mirvel_library_summary "interpreter library for a small subset of Forth")
set(mirvel_library_text "The library mirvel runs programs of a small subset of Forth on a stack
of checked 16-bit integers: a whole program in one call, or one statement
at a time in a session that keeps its definitions, places every error at
its token, and can be bounded by a step budget and stopped from another
thread or a signal handler.")

set(CPACK_COMPONENTS_ALL Development)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libmirvel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# g++ carries epoch 4 in Debian: a plain ">= 12" would accept every g++.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_RECOMMENDS "g++ (>= 4:12)")
get_target_property(mirvel_type mirvel TYPE)
if(mirvel_type STREQUAL "STATIC_LIBRARY" AND mirvel_shared_library)
  set(mirvel_libraries_held "the static library, the link to the shared one")
elseif(mirvel_type STREQUAL "STATIC_LIBRARY")
  set(mirvel_libraries_held "the static library")
else()
  set(mirvel_libraries_held "the link to the shared library")
endif()
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "${mirvel_library_summary} - development files
${mirvel_library_text}
.
This package holds the headers, ${mirvel_libraries_held},
and the files for CMake's find_package and for pkg-config; building against
them needs g++ 12 or newer (C++23).")

if(mirvel_shared_library)
  list(PREPEND CPACK_COMPONENTS_ALL Runtime)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${mirvel_runtime_package})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
  set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "${mirvel_library_summary}
${mirvel_library_text}
.
This package holds the shared library.")
  # The development files name the shared library by its link name.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "${mirvel_runtime_package} (= ${PROJECT_VERSION})")

  # dpkg-shlibdeps reads from the symbols file which version of the package a
  # program built against the library needs. Every symbol is given the version
  # being built: as strict as the shlibs file beside it, and never too loose
  # when a later release of the same soversion adds a function. ldconfig runs
  # through its trigger.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(mirvel_symbols ${PROJECT_BINARY_DIR}/debian/symbols)
  find_program(MIRVEL_READELF NAMES readelf REQUIRED)
  add_custom_command(OUTPUT ${mirvel_symbols}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${mirvel_shared_library}>
      -DSONAME=$<TARGET_SONAME_FILE_NAME:${mirvel_shared_library}>
      -DPACKAGE=${mirvel_runtime_package} -DVERSION=${PROJECT_VERSION}
      -DREADELF=${MIRVEL_READELF} -DOUT=${mirvel_symbols}
      -P ${PROJECT_SOURCE_DIR}/cmake/debian_symbols.cmake
    DEPENDS ${mirvel_shared_library} ${PROJECT_SOURCE_DIR}/cmake/debian_symbols.cmake
    COMMENT "Listing the shared library's symbols for its Debian package")
  add_custom_target(mirvel_debian_symbols ALL DEPENDS ${mirvel_symbols})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${mirvel_symbols} ${PROJECT_SOURCE_DIR}/packaging/debian/triggers)
endif()

if(MIRVEL_BUILD_PROGRAMS)
  list(APPEND CPACK_COMPONENTS_ALL Programs)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME mirvel)
  set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION interpreters)
  if(NOT MIRVEL_STATIC_CLI)
    # A dynamically linked program needs the run-time libraries it was linked
    # with, and mirvel's own shared library if it is one: dpkg-shlibdeps finds
    # that in the build, and the dependency on its package is named here.
    set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
    get_target_property(type mirvel TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      get_target_property(dir mirvel LIBRARY_OUTPUT_DIRECTORY)
      if(NOT dir)
        get_target_property(dir mirvel BINARY_DIR)
      endif()
      set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${dir})
      set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "${mirvel_runtime_package} (= ${PROJECT_VERSION})")
    endif()
  endif()
  set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "interpreter for a small subset of Forth
mirvel_cli runs a program given as command-line arguments on a stack of
checked 16-bit integers and prints the final stack, or a failure report.
mirvel runs the same language from program files, with comments and errors
shown in their file and line, or in an interactive session with line
editing, history and completion.
.
The programs are not stripped: their crash and failure reports read their
debug information to name source files and lines.")
endif()

# The libraries are stripped in the packages, which need no debug information
# of them and would carry the build's paths; the programs keep theirs. The
# shared library's package calls ldconfig through its trigger alone.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/strip_libraries.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_triggers_only.cmake)

# lintian's overrides, each with its reason, go into the packages only: they
# are installed with each component, but not by a plain install.
foreach(component ${CPACK_COMPONENTS_ALL})
  string(TOUPPER ${component} upper)
  set(package ${CPACK_DEBIAN_${upper}_PACKAGE_NAME})
  set(overrides "")
  foreach(part ${component} ${component}-static)
    set(file ${PROJECT_SOURCE_DIR}/packaging/debian/lintian-overrides-${part})
    if(EXISTS ${file} AND (NOT part MATCHES "-static$" OR MIRVEL_STATIC_CLI))
      file(READ ${file} text)
      string(CONFIGURE "${text}" text @ONLY)
      string(APPEND overrides "${text}")
    endif()
  endforeach()
  if(overrides)
    file(WRITE ${PROJECT_BINARY_DIR}/debian/lintian-overrides-${package} "${overrides}")
    install(FILES ${PROJECT_BINARY_DIR}/debian/lintian-overrides-${package}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package}
      COMPONENT ${component} EXCLUDE_FROM_ALL)
  endif()
endforeach()
include(CPack)
