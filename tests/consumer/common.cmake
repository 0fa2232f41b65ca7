# Helpers of the consumer scripts. Each script takes -D values:
#   PREFIX     the installed tree's prefix as its files name it (/usr for the package)
#   SYSROOT    optional: where that prefix really lies (an unpacked package)
#   WORK_DIR   scratch directory, emptied first
#   CXX, CXX_FLAGS, LINKER_FLAGS   the compiler and the flags of the build under test
#   VERSION    the version the build under test carries
cmake_minimum_required(VERSION 3.25)
set(root "${SYSROOT}${PREFIX}")
if(NOT LIBDIR)
  set(LIBDIR lib)
endif()
if(NOT CXX)
  set(CXX c++)
endif()

# Runs a command and fails the script with its output unless it exits with 0.
function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}${err}")
  endif()
  set(run_out "${out}" PARENT_SCOPE)
  set(run_err "${err}" PARENT_SCOPE)
endfunction()

# Configures and builds the CMake project in `source` against the tree, and
# checks that find_package took mirvel from the tree and from nowhere else.
function(build_cmake_consumer source build)
  run_checked(${CMAKE_COMMAND} -S ${source} -B ${build} -DCMAKE_PREFIX_PATH=${root}
    -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
  file(STRINGS ${build}/CMakeCache.txt found REGEX "^mirvel_DIR:")
  if(NOT found STREQUAL "mirvel_DIR:PATH=${root}/${LIBDIR}/cmake/mirvel")
    message(FATAL_ERROR "find_package took mirvel from elsewhere: ${found}")
  endif()
  run_checked(${CMAKE_COMMAND} --build ${build})
endfunction()

# Runs `program` and compares its standard output with `expected`, byte for byte.
function(check_output program expected)
  run_checked(${program})
  if(NOT run_out STREQUAL expected)
    message(FATAL_ERROR "${program} printed\n${run_out}\ninstead of\n${expected}")
  endif()
endfunction()

# What main.cpp beside this script prints.
set(consumer_expected "mirvel ${VERSION}\nStack: [9]\nStack: [3, 3]\n")

# The fenced code block that directly follows the line `<!-- consumer: NAME -->`
# in the file `readme`, with its final line feed.
function(readme_block readme name out_var)
  file(READ ${readme} text)
  set(marker "<!-- consumer: ${name} -->\n")
  string(FIND "${text}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${readme} has no line <!-- consumer: ${name} -->")
  endif()
  string(LENGTH "${marker}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${text}" ${at} -1 text)
  if(NOT text MATCHES "^```[a-z+]*\n")
    message(FATAL_ERROR "no code block right after <!-- consumer: ${name} --> in ${readme}")
  endif()
  string(FIND "${text}" "\n" at)
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${text}" ${at} -1 text)
  # The closing fence starts a line; the block's text keeps its last line feed.
  string(FIND "\n${text}" "\n```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "the code block after <!-- consumer: ${name} --> does not end")
  endif()
  string(SUBSTRING "${text}" 0 ${end} text)
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()
