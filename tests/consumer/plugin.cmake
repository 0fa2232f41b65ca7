# Shared objects built around the tree's static library: the CMake project in
# plugin/ (a MODULE library taking mirvel::mirvel_static) and, with pkg-config,
# `c++ -fPIC -shared`, at -O0 and -O2. A host that knows nothing of mirvel
# loads each, runs programs through it and unloads it, and finds it unmapped.
# The library's code is in each plugin but hidden: the plugin exports its own
# entry and nothing of mirvel's, not even the inline functions and templates
# that it compiled itself, and no GNU-unique symbol, which would keep it
# mapped after dlclose.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(source ${CMAKE_CURRENT_LIST_DIR}/plugin)
# No build type: the plugin compiles at -O0, where inline code is emitted.
set(cmake_flags "${CXX_FLAGS}")
set(CXX_FLAGS "${CXX_FLAGS} -O0")
build_cmake_consumer(${source} ${WORK_DIR}/build)
set(CXX_FLAGS "${cmake_flags}")
set(plugins ${WORK_DIR}/build/libplugin.so)

find_program(pkg_config NAMES pkg-config pkgconf)
if(pkg_config)
  set(ENV{PKG_CONFIG_PATH} "${root}/${LIBDIR}/pkgconfig")
  if(SYSROOT)
    set(ENV{PKG_CONFIG_SYSROOT_DIR} "${SYSROOT}")
  endif()
  run_checked(${pkg_config} --cflags --libs mirvel)
  separate_arguments(flags UNIX_COMMAND "${run_out}")
  # Beside the shared library, -lmirvel would take that: the plugin names the
  # archive, and says it takes it in.
  if(EXISTS ${root}/${LIBDIR}/libmirvel.so)
    list(TRANSFORM flags REPLACE "^-lmirvel$" "-l:libmirvel.a")
    list(APPEND flags -DMIRVEL_STATIC)
  endif()
  separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
  separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")
  foreach(level O0 O2)
    set(plugin ${WORK_DIR}/libplugin_pc_${level}.so)
    run_checked(${CXX} ${cxx_flags} -${level} -fPIC -shared ${source}/plugin.cpp -o ${plugin}
      ${flags} ${linker_flags})
    list(APPEND plugins ${plugin})
  endforeach()
else()
  message(STATUS "no pkg-config: only the CMake plugin is built")
endif()

find_program(nm NAMES nm REQUIRED)
foreach(plugin ${plugins})
  run_checked(${WORK_DIR}/build/host ${plugin} "2 3 *" "foo")
  if(NOT run_out STREQUAL "ok Stack: [6]\nerror Undefined word: foo\nunloaded\n")
    message(FATAL_ERROR "the host printed through ${plugin}:\n${run_out}")
  endif()
  run_checked(${nm} -DC --defined-only ${plugin})
  set(table "${run_out}")
  string(REGEX MATCHALL "[^\n]*mirvel[^\n]*" exported "${table}")
  list(FILTER exported EXCLUDE REGEX " T plugin_run$")
  string(REGEX MATCHALL "[^\n]* u [^\n]*" unique "${table}")
  if(exported OR unique)
    list(LENGTH exported count)
    string(REPLACE ";" "\n" exported "${exported};${unique}")
    message(FATAL_ERROR "${plugin} exports ${count} symbols of mirvel's, or GNU-unique ones:\n"
      "${exported}")
  endif()
  if(NOT table MATCHES " T plugin_run\n")
    message(FATAL_ERROR "${plugin} does not export plugin_run:\n${table}")
  endif()
  # The library is in there all the same, as local symbols.
  run_checked(${nm} -C --defined-only ${plugin})
  if(NOT run_out MATCHES " t mirvel::Evaluator::eval\\(")
    message(FATAL_ERROR "${plugin} holds no mirvel::Evaluator::eval")
  endif()
  string(REGEX MATCHALL "\n" lines "\n${table}")
  list(LENGTH lines count)
  message(STATUS "${plugin}: unloaded; exports plugin_run and nothing of mirvel's "
    "(${count} dynamic symbols, the rest the standard library's)")
endforeach()
