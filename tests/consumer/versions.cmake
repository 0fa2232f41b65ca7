# find_package accepts a request for the installed major.minor at or below its
# patch, and refuses any other major or minor: the version file's policy is
# SameMinorVersion, since 0.x releases may change the interface in each minor.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" parts "${VERSION}")
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(patch ${CMAKE_MATCH_3})
math(EXPR next_major "${major} + 1")
math(EXPR next_minor "${minor} + 1")
math(EXPR next_patch "${patch} + 1")

file(WRITE ${WORK_DIR}/probe/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(probe LANGUAGES NONE)
# Only CMAKE_PREFIX_PATH is searched, so that the answer is the tree's version file's.
find_package(mirvel \${REQUEST} REQUIRED NO_SYSTEM_ENVIRONMENT_PATH NO_CMAKE_SYSTEM_PATH
  NO_CMAKE_PACKAGE_REGISTRY NO_CMAKE_SYSTEM_PACKAGE_REGISTRY)\n")
set(accepted ${major}.${minor} ${major}.${minor}.${patch})
set(refused ${major}.${minor}.${next_patch} ${major}.${next_minor} ${next_major}.0)
if(minor GREATER 0)
  math(EXPR prev_minor "${minor} - 1")
  list(APPEND refused ${major}.${prev_minor})
endif()

# The probe enables no language, so it is told the multiarch directory that a
# compiler would name, for find_package to search lib/<arch>/cmake.
set(arch "")
if(LIBDIR MATCHES "^lib/(.+)$")
  set(arch -DCMAKE_LIBRARY_ARCHITECTURE=${CMAKE_MATCH_1})
endif()

foreach(request ${accepted} ${refused})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/probe -B ${WORK_DIR}/${request}
    -DREQUEST=${request} -DCMAKE_PREFIX_PATH=${root} ${arch}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(request IN_LIST accepted)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "find_package(mirvel ${request}) failed:\n${out}${err}")
    endif()
  elseif(rc EQUAL 0)
    message(FATAL_ERROR "find_package(mirvel ${request}) accepted ${VERSION}")
  else()
    # CMake wraps its message; the refusal must name the request and the tree's version.
    string(REGEX REPLACE "[ \n]+" " " flat "${err}")
    string(FIND "${flat}" "compatible with requested version \"${request}\"" named)
    string(FIND "${flat}" "${root}/${LIBDIR}/cmake/mirvel/mirvelConfig.cmake, version: ${VERSION}"
      considered)
    if(named EQUAL -1 OR considered EQUAL -1)
      message(FATAL_ERROR "find_package(mirvel ${request}) failed for another reason:\n${err}")
    endif()
  endif()
  message(STATUS "find_package(mirvel ${request}): exit status ${rc}")
endforeach()
