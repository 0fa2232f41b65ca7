# The library built alone as a shared library (BUILD_SHARED_LIBS=ON) from
# SOURCE_DIR, installed into a scratch prefix, and used from there by the
# CMake and pkg-config consumers. The shared object carries the SONAME of the
# package's compatibility rule, exports the public API under its version node
# and hides the rest.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(build ${WORK_DIR}/library)
set(PREFIX ${WORK_DIR}/prefix)
set(root ${PREFIX})
string(REGEX MATCH "^[0-9]+\\.[0-9]+" major_minor "${VERSION}")
run_checked(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -DCMAKE_BUILD_TYPE=Debug
  -DBUILD_SHARED_LIBS=ON -DMIRVEL_BUILD_PROGRAMS=OFF -DMIRVEL_BUILD_TESTS=OFF
  -DCMAKE_INSTALL_PREFIX=${PREFIX} -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_CXX_COMPILER=${CXX}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}")
set(LIBDIR lib)
run_checked(${CMAKE_COMMAND} --build ${build} -j4)
run_checked(${CMAKE_COMMAND} --install ${build})

set(lib ${PREFIX}/${LIBDIR})
foreach(file libmirvel.so libmirvel.so.${major_minor} libmirvel.so.${VERSION})
  if(NOT EXISTS ${lib}/${file})
    message(FATAL_ERROR "not installed: ${LIBDIR}/${file}")
  endif()
endforeach()
foreach(file ${LIBDIR}/libmirvel.a bin)
  if(EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "installed although not built: ${file}")
  endif()
endforeach()
find_program(readelf NAMES readelf REQUIRED)
run_checked(${readelf} -d ${lib}/libmirvel.so.${VERSION})
if(NOT run_out MATCHES "\\(SONAME\\) +Library soname: \\[libmirvel\\.so\\.${major_minor}\\]")
  message(FATAL_ERROR "libmirvel.so.${VERSION} lacks the SONAME libmirvel.so.${major_minor}:\n${run_out}")
endif()
# The public API is exported, each symbol under the version node of the
# soversion; exports.py (the test shared_exports) holds the whole list to
# what the headers declare.
find_program(nm NAMES nm REQUIRED)
run_checked(${nm} -DC --defined-only ${lib}/libmirvel.so.${VERSION})
foreach(api "mirvel::Evaluator::eval(" "mirvel::Dictionary::store(" "mirvel::message[abi:cxx11](mirvel::StackError)")
  string(FIND "${run_out}" " T ${api}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "libmirvel.so does not export ${api}")
  endif()
endforeach()
string(REGEX MATCHALL "[^\n]* [A-SU-Za-z] [^\n]*" others "${run_out}")
list(FILTER others EXCLUDE REGEX " A MIRVEL_${major_minor}$")
string(REGEX MATCHALL "[^\n]* T [^\n]*" functions "${run_out}")
list(FILTER functions EXCLUDE REGEX "@@MIRVEL_${major_minor}$")
if(others OR functions)
  message(FATAL_ERROR "libmirvel.so exports more than functions of the API at "
    "MIRVEL_${major_minor}:\n${others}\n${functions}")
endif()

# The consumers link the shared library and load it from the prefix.
build_cmake_consumer(${CMAKE_CURRENT_LIST_DIR} ${WORK_DIR}/cmake)
run_checked(${readelf} -d ${WORK_DIR}/cmake/consumer)
if(NOT run_out MATCHES "\\(NEEDED\\) +Shared library: \\[libmirvel\\.so\\.${major_minor}\\]")
  message(FATAL_ERROR "the consumer does not need libmirvel.so.${major_minor}:\n${run_out}")
endif()
check_output(${WORK_DIR}/cmake/consumer "${consumer_expected}")
set(LINKER_FLAGS "${LINKER_FLAGS} -Wl,-rpath,${lib}")
set(WORK_DIR ${WORK_DIR}/pkgconfig)
include(${CMAKE_CURRENT_LIST_DIR}/pkgconfig.cmake)
