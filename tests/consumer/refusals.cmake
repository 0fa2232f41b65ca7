# A program that the installed headers cannot serve is stopped by one clear
# message, not dozens of errors from inside them: one built for C++20, and one
# whose _GLIBCXX_DEBUG differs from the library's (std's types would differ).
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(WRITE ${WORK_DIR}/main.cpp "#include \"mirvel/mirvel.hpp\"\nint main() { return 0; }\n")

function(expect_refusal message)
  execute_process(COMMAND ${CXX} -fsyntax-only -I${root}/include ${ARGN} ${WORK_DIR}/main.cpp
    RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "${ARGN}: compiled, but should have been refused")
  endif()
  string(FIND "${err}" "${message}" at)
  string(REGEX MATCHALL "error:" errors "${err}")
  list(LENGTH errors count)
  # The #error, then the fatal missing header that stops the compiler.
  if(at EQUAL -1 OR NOT count EQUAL 2)
    message(FATAL_ERROR "${ARGN}: wanted the one message \"${message}\", got:\n${err}")
  endif()
endfunction()

expect_refusal("need C++23 (std::expected): compile with -std=c++23" -std=c++20)
expect_refusal("built without _GLIBCXX_DEBUG" -std=c++23 -D_GLIBCXX_DEBUG)
# And the flags the tree was made for still compile.
run_checked(${CXX} -fsyntax-only -I${root}/include -std=c++23 ${WORK_DIR}/main.cpp)
