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
