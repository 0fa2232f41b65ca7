# mirvel from SOURCE_DIR as a subproject (FetchContent, which adds it with
# add_subdirectory) of a parent that builds one program with it, configured so
# that lld and libiberty cannot be found: the compiler refuses -fuse-ld=lld,
# and the directories holding libiberty are hidden from CMake's searches. The
# library alone needs neither; it takes its xxHash header from the directory
# the parent names. mirvel sets no build type and no packaging in the parent,
# and installs nothing there.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(src ${WORK_DIR}/src)
file(MAKE_DIRECTORY ${src})
file(COPY_FILE ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${src}/main.cpp)
file(WRITE ${src}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
include(FetchContent)
FetchContent_Declare(mirvel SOURCE_DIR \"${SOURCE_DIR}\")
FetchContent_MakeAvailable(mirvel)
add_executable(parent main.cpp)
target_link_libraries(parent PRIVATE mirvel::mirvel)
install(TARGETS parent)
")
# XXHASH_DIR holds xxhash.h; IBERTY_INCLUDE_DIR and IBERTY_LIBRARY_DIR are
# where the build under test found libiberty.
file(COPY ${XXHASH_DIR}/xxhash.h DESTINATION ${WORK_DIR}/xxhash)
find_program(real_cxx ${CXX} REQUIRED)
file(WRITE ${WORK_DIR}/cxx "#!/bin/sh
for arg in \"$@\"; do
  if [ \"$arg\" = -fuse-ld=lld ]; then echo 'no lld here' >&2; exit 1; fi
done
exec ${real_cxx} \"$@\"
")
file(CHMOD ${WORK_DIR}/cxx PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(hidden "${IBERTY_INCLUDE_DIR}\\;${IBERTY_LIBRARY_DIR}")
set(configure ${CMAKE_COMMAND} -S ${src} -DCMAKE_CXX_COMPILER=${WORK_DIR}/cxx
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
  "-DCMAKE_IGNORE_PATH=${hidden}" -DMIRVEL_XXHASH_INCLUDE_DIR=${WORK_DIR}/xxhash
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)

# The same parent asking for mirvel's programs fails for want of lld, and
# without the lld check, for want of libiberty: the two are truly out of reach.
foreach(probe lld libiberty)
  set(extra -DMIRVEL_BUILD_PROGRAMS=ON)
  if(probe STREQUAL "libiberty")
    list(APPEND extra -DMIRVEL_HAVE_LLD=ON)
  endif()
  execute_process(COMMAND ${configure} -B ${WORK_DIR}/probe-${probe} ${extra}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(FIND "${out}${err}" "mirvel_cli needs ${probe}" named)
  if(probe STREQUAL "lld")
    string(FIND "${out}${err}" "mirvel_cli links with lld" named)
  endif()
  if(rc EQUAL 0 OR named EQUAL -1)
    message(FATAL_ERROR "with the programs, configuring did not fail for want of ${probe} "
      "(exit status ${rc}):\n${out}${err}")
  endif()
endforeach()

set(build ${WORK_DIR}/build)
run_checked(${configure} -B ${build})
file(STRINGS ${build}/CMakeCache.txt build_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT build_type MATCHES "^CMAKE_BUILD_TYPE:[A-Z]+=$")
  message(FATAL_ERROR "the parent's build type was set: ${build_type}")
endif()
if(EXISTS ${build}/CPackConfig.cmake)
  message(FATAL_ERROR "a CPack configuration was written into the parent's build")
endif()
run_checked(${CMAKE_COMMAND} --build ${build} -j4)
file(READ ${build}/compile_commands.json commands)
string(REGEX MATCH "[^\n]*\"command\": [^\n]*evaluator\\.cpp[^\n]*" evaluator "${commands}")
string(FIND "${evaluator}" "${WORK_DIR}/xxhash" named)
if(named EQUAL -1)
  message(FATAL_ERROR "evaluator.cpp is compiled without the xxHash directory:\n${evaluator}")
endif()
if(EXISTS ${build}/mirvel_cli OR EXISTS ${build}/_deps/mirvel-build/mirvel-lib/tests)
  message(FATAL_ERROR "the subproject built its programs or its tests")
endif()

run_checked(${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/prefix)
file(STRINGS ${build}/install_manifest.txt installed)
if(NOT installed STREQUAL "${WORK_DIR}/prefix/bin/parent")
  message(FATAL_ERROR "the parent's install holds more than its program: ${installed}")
endif()
check_output(${WORK_DIR}/prefix/bin/parent "${consumer_expected}")

# The same parent with BUILD_SHARED_LIBS=ON. Its install and its package
# carry the shared library it runs with (mirvel's Runtime component), the
# install the library's licences too, though it asked for nothing of mirvel;
# with MIRVEL_INSTALL=ON,
# installing the Runtime component alone gives the library and none of the
# development files.
string(REGEX MATCH "^[0-9]+\\.[0-9]+" soversion "${VERSION}")
# The parent's sources change in place, so that the options above still apply.
file(WRITE ${src}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
include(GNUInstallDirs)
set(CMAKE_INSTALL_RPATH \"\\$ORIGIN/../\${CMAKE_INSTALL_LIBDIR}\")
include(FetchContent)
FetchContent_Declare(mirvel SOURCE_DIR \"${SOURCE_DIR}\")
FetchContent_MakeAvailable(mirvel)
add_executable(parent main.cpp)
target_link_libraries(parent PRIVATE mirvel::mirvel)
install(TARGETS parent)
set(CPACK_GENERATOR TGZ)
include(CPack)
")
set(build ${WORK_DIR}/shared-build)
run_checked(${configure} -B ${build} -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_LIBDIR=lib)
run_checked(${CMAKE_COMMAND} --build ${build} -j4)
set(runtime lib/libmirvel.so.${soversion} lib/libmirvel.so.${VERSION}
  share/doc/libmirvel${soversion}/changelog.gz share/doc/libmirvel${soversion}/copyright)
# The files installed into `prefix`, relative to it.
function(check_installed prefix expected)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
  list(SORT found)
  list(SORT expected)
  if(NOT found STREQUAL expected)
    message(FATAL_ERROR "installed into ${prefix}:\n${found}\ninstead of\n${expected}")
  endif()
endfunction()
run_checked(${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/shared-prefix)
check_installed(${WORK_DIR}/shared-prefix "bin/parent;${runtime}")
file(READ ${WORK_DIR}/shared-prefix/share/doc/libmirvel${soversion}/copyright copyright)
string(FIND "${copyright}" "2012-2020 Yann Collet" notice)
if(notice EQUAL -1)
  message(FATAL_ERROR "the library's copyright file lacks xxHash's notice")
endif()
find_program(readelf NAMES readelf REQUIRED)
run_checked(${readelf} -d ${WORK_DIR}/shared-prefix/bin/parent)
if(NOT run_out MATCHES "\\(NEEDED\\) +Shared library: \\[libmirvel\\.so\\.${soversion}\\]")
  message(FATAL_ERROR "the parent's program does not need libmirvel.so.${soversion}:\n${run_out}")
endif()
check_output(${WORK_DIR}/shared-prefix/bin/parent "${consumer_expected}")
# The parent's package is what its install is.
run_checked(${CMAKE_COMMAND} -E chdir ${build} ${CMAKE_CPACK_COMMAND} -G TGZ)
file(GLOB archive ${build}/parent-*.tar.gz)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf ${archive} OUTPUT_VARIABLE packed
  COMMAND_ERROR_IS_FATAL ANY)
foreach(file bin/parent lib/libmirvel.so.${soversion} lib/libmirvel.so.${VERSION})
  if(NOT packed MATCHES "/${file}\n")
    message(FATAL_ERROR "the parent's package lacks ${file}:\n${packed}")
  endif()
endforeach()

run_checked(${configure} -B ${build} -DMIRVEL_INSTALL=ON)
run_checked(${CMAKE_COMMAND} --build ${build} -j4)
run_checked(${CMAKE_COMMAND} --install ${build} --prefix ${WORK_DIR}/runtime-prefix
  --component Runtime)
check_installed(${WORK_DIR}/runtime-prefix "${runtime}")
