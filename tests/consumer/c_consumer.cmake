# A C program (main.c beside this script) built against the tree's C header
# as C11 with warnings as errors, linked once against the shared library and
# once against the static one, and run. pkg-config's flags are C++ flags
# (-std=c++23), so the C program takes only the include directory; the static
# library needs the C++ run-time libraries named.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
if(NOT CC)
  set(CC cc)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(expected "mirvel ${VERSION}\nUndefined word: foo (UndefinedWord) at 2:3\nStack: 9 1\n")
set(source ${CMAKE_CURRENT_LIST_DIR}/main.c)
set(c_flags -std=c11 -Wall -Wextra -pedantic -Werror -I${root}/include)
# The build's own flags too: a sanitized library needs its run-time libraries.
separate_arguments(build_flags UNIX_COMMAND "${CXX_FLAGS}")
separate_arguments(linker_flags UNIX_COMMAND "${LINKER_FLAGS}")

if(EXISTS ${root}/${LIBDIR}/libmirvel.so)
  run_checked(${CC} ${c_flags} ${build_flags} ${source} -o ${WORK_DIR}/shared -L${root}/${LIBDIR} -lmirvel
    ${linker_flags})
  check_output(${WORK_DIR}/shared "${expected}")
endif()
if(EXISTS ${root}/${LIBDIR}/libmirvel.a)
  run_checked(${CC} ${c_flags} ${build_flags} ${source} -o ${WORK_DIR}/static ${root}/${LIBDIR}/libmirvel.a
    -lstdc++ -lm)
  check_output(${WORK_DIR}/static "${expected}")
endif()
if(NOT EXISTS ${WORK_DIR}/shared AND NOT EXISTS ${WORK_DIR}/static)
  message(FATAL_ERROR "${root}/${LIBDIR} holds no libmirvel")
endif()
