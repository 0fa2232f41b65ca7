# Shared objects built around the tree's static library: the CMake project in
# plugin/ (a MODULE library) and, with pkg-config, `c++ -fPIC -shared`. A host
# that knows nothing of mirvel loads each and runs programs through it. The
# library's code is in each plugin but hidden: the plugin exports its own
# entry and none of mirvel's functions.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(source ${CMAKE_CURRENT_LIST_DIR}/plugin)
build_cmake_consumer(${source} ${WORK_DIR}/build)
set(plugins ${WORK_DIR}/build/libplugin.so)

find_program(pkg_config NAMES pkg-config pkgconf)
if(pkg_config)
  set(ENV{PKG_CONFIG_PATH} "${root}/${LIBDIR}/pkgconfig")
  if(SYSROOT)
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${SYSROOT}")
  endif()
  run_checked(${pkg_config} --cflags --libs mirvel)
  separate_arguments(flags UNIX_COMMAND "${run_out}")
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
  run_checked(${CXX} ${cxx_flags} -fPIC -shared ${source}/plugin.cpp -o ${WORK_DIR}/libplugin_pc.so
    ${flags} ${linker_flags})
  list(APPEND plugins ${WORK_DIR}/libplugin_pc.so)
else()
  message(STATUS "no pkg-config: only the CMake plugin is built")
endif()

find_program(nm NAMES nm REQUIRED)
foreach(plugin ${plugins})
  run_checked(${WORK_DIR}/build/host ${plugin} "2 3 *" "foo")
  if(NOT run_out STREQUAL "ok Stack: [6]\nerror Undefined word: foo\n")
    message(FATAL_ERROR "the host printed through ${plugin}:\n${run_out}")
  endif()
  # Defined, global, not weak: an out-of-line function or object of its own.
  # Inline code of the headers that the plugin compiled itself may be weak.
  run_checked(${nm} -DC --defined-only ${plugin})
  string(REGEX MATCHALL "[^\n]* [TDBR] [^\n]*" exported "${run_out}")
  list(FILTER exported INCLUDE REGEX " [TDBR] (mirvel::|typeinfo for mirvel::|vtable for mirvel::)")
  if(exported)
    message(FATAL_ERROR "${plugin} exports mirvel's code:\n${exported}")
  endif()
  if(NOT run_out MATCHES " T plugin_run\n")
    message(FATAL_ERROR "${plugin} does not export plugin_run:\n${run_out}")
  endif()
  # The library is in there all the same, as local symbols.
  run_checked(${nm} -C --defined-only ${plugin})
  if(NOT run_out MATCHES " t mirvel::Evaluator::eval\\(")
    message(FATAL_ERROR "${plugin} holds no mirvel::Evaluator::eval")
  endif()
endforeach()
