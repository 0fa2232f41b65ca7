# What the programs need beyond a C++ compiler; the library alone needs none of it.

# GCC's libbacktrace misresolves addresses in code that GNU ld or gold merged
# (shared inline and template functions): frames lose their names and lines.
# lld keeps them apart, so the program is linked with it.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld MIRVEL_HAVE_LLD)
if(NOT MIRVEL_HAVE_LLD)
  message(FATAL_ERROR "mirvel_cli links with lld (-fuse-ld=lld), which was not found: "
    "install it with `apt-get install lld`, or configure with -DMIRVEL_BUILD_PROGRAMS=OFF "
    "to build the library alone.")
endif()
add_link_options(-fuse-ld=lld)

# The libbacktrace that ships with GCC. Only its header is copied into the
# build tree: the compiler's own include directory must not join the search path.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libbacktrace.a
  OUTPUT_VARIABLE mirvel_libbacktrace OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(mirvel_libbacktrace_dir "${mirvel_libbacktrace}" DIRECTORY)
set(mirvel_backtrace_h ${mirvel_libbacktrace_dir}/include/backtrace.h)
if(NOT IS_ABSOLUTE "${mirvel_libbacktrace}" OR NOT EXISTS "${mirvel_libbacktrace}"
   OR NOT EXISTS ${mirvel_backtrace_h})
  message(FATAL_ERROR "libbacktrace.a and backtrace.h of ${CMAKE_CXX_COMPILER} not found")
endif()
file(COPY ${mirvel_backtrace_h} DESTINATION ${PROJECT_BINARY_DIR}/libbacktrace/include)
add_library(mirvel_libbacktrace STATIC IMPORTED)
set_target_properties(mirvel_libbacktrace PROPERTIES
  IMPORTED_LOCATION ${mirvel_libbacktrace}
  INTERFACE_INCLUDE_DIRECTORIES ${PROJECT_BINARY_DIR}/libbacktrace/include)

# libiberty's demangler: its callback form allocates nothing, so frame names
# can be computed inside a signal handler.
find_path(MIRVEL_LIBIBERTY_INCLUDE_DIR libiberty/demangle.h)
find_library(MIRVEL_LIBIBERTY_LIBRARY NAMES libiberty.a)
if(NOT MIRVEL_LIBIBERTY_INCLUDE_DIR OR NOT MIRVEL_LIBIBERTY_LIBRARY)
  message(FATAL_ERROR "mirvel_cli needs libiberty (libiberty/demangle.h and libiberty.a), which "
    "was not found: install it with `apt-get install libiberty-dev`, or configure with "
    "-DMIRVEL_BUILD_PROGRAMS=OFF to build the library alone.")
endif()
add_library(mirvel_libiberty STATIC IMPORTED)
set_target_properties(mirvel_libiberty PROPERTIES
  IMPORTED_LOCATION ${MIRVEL_LIBIBERTY_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${MIRVEL_LIBIBERTY_INCLUDE_DIR})

# libedit, the line editor of mirvel's session (BSD licence; GNU readline's
# GPL would bind the whole program). A static link takes its archive and
# those of what it calls: ncurses' terminfo library and libbsd, with libmd,
# which libbsd is built against.
find_path(MIRVEL_LIBEDIT_INCLUDE_DIR histedit.h)
if(MIRVEL_STATIC_CLI)
  set(mirvel_libedit_names edit tinfo bsd md)
  set(mirvel_libedit_kind libedit.a)
else()
  set(mirvel_libedit_names edit)
  set(mirvel_libedit_kind libedit)
endif()
set(mirvel_libedit_libraries)
foreach(name ${mirvel_libedit_names})
  if(MIRVEL_STATIC_CLI)
    find_library(MIRVEL_LIB${name}_ARCHIVE NAMES lib${name}.a)
    set(found ${MIRVEL_LIB${name}_ARCHIVE})
  else()
    find_library(MIRVEL_LIB${name}_LIBRARY NAMES ${name})
    set(found ${MIRVEL_LIB${name}_LIBRARY})
  endif()
  if(NOT found)
    set(found NOTFOUND)
  endif()
  list(APPEND mirvel_libedit_libraries ${found})
endforeach()
if(NOT MIRVEL_LIBEDIT_INCLUDE_DIR OR "NOTFOUND" IN_LIST mirvel_libedit_libraries)
  message(FATAL_ERROR "mirvel needs ${mirvel_libedit_kind} (histedit.h, and for a static link "
    "libedit.a, libtinfo.a, libbsd.a and libmd.a), which was not found: install it with "
    "`apt-get install libedit-dev libncurses-dev libbsd-dev libmd-dev`, or configure with "
    "-DMIRVEL_BUILD_PROGRAMS=OFF to build the library alone.")
endif()
if(MIRVEL_STATIC_CLI)
  # libbsd.a also defines getentropy and arc4random, which libstdc++ calls
  # (std::random_device): in a static link the first archive to offer a
  # symbol gives it, and the C library comes last. Named before libbsd.a, the
  # C library keeps its own, and libbsd gives libedit only what glibc 2.36
  # lacks (strlcpy, strvis, strunvis); libmd, which libbsd's own getentropy
  # would need, then gives nothing.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a
    OUTPUT_VARIABLE mirvel_libc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${mirvel_libc}" OR NOT EXISTS "${mirvel_libc}")
    message(FATAL_ERROR "libc.a of ${CMAKE_CXX_COMPILER} not found: install libc6-dev")
  endif()
  list(INSERT mirvel_libedit_libraries 2 ${mirvel_libc})
endif()
add_library(mirvel_libedit INTERFACE)
target_include_directories(mirvel_libedit SYSTEM INTERFACE ${MIRVEL_LIBEDIT_INCLUDE_DIR})
target_link_libraries(mirvel_libedit INTERFACE ${mirvel_libedit_libraries})

# Static, because loading the C++ run-time alone costs more than a whole run of
# a small program; position-independent, because in a plain -static link the
# unwinder registers and sorts the frame tables on its first use, which
# allocates (twice) and may run inside a crash handler. A -static-pie program
# finds them through dl_iterate_phdr instead and starts as fast. The programs'
# objects are built as PIE code (mirvel-cli/CMakeLists.txt), the library's as
# PIC (its target's property), so that any of them can go into such a link;
# libbacktrace.a and libiberty.a are PIC.
function(mirvel_link_static target)
  target_link_options(${target} PRIVATE -static-pie)
endfunction()

# A program's manual page, from doc/PAGE.in beside the caller's CMakeLists
# (it carries the version; Debian keeps manual pages compressed), and the
# install of both, in the component Programs.
function(mirvel_program_files target page)
  set(man ${PROJECT_BINARY_DIR}/${page})
  configure_file(doc/${page}.in ${man} @ONLY)
  find_program(MIRVEL_GZIP gzip)
  if(MIRVEL_GZIP)
    add_custom_command(OUTPUT ${man}.gz
      COMMAND ${MIRVEL_GZIP} -9nf -k ${man}
      DEPENDS ${man}
      COMMENT "Compressing the manual page ${page}")
    add_custom_target(${target}_man ALL DEPENDS ${man}.gz)
    set(man ${man}.gz)
  endif()
  if(MIRVEL_INSTALL)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Programs)
    install(FILES ${man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Programs)
  endif()
endfunction()
