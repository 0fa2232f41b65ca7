# WebAssembly for WASI (wasm32-wasi) with Debian's clang 19 and its wasm32
# libraries: libc++-19-dev-wasm32, libc++abi-19-dev-wasm32,
# libclang-rt-19-dev-wasm32 and wasi-libc, all of which lay their headers and
# libraries out under /usr as the compiler's sysroot.
#
# That libc++abi has no exceptions, so everything is built without them, and
# no libraries for threads: a program runs on one thread. There are no shared
# libraries either.

# CMake 3.25 knows no WASI platform; Generic is the plain one, and WASI is set
# here as later CMake versions set it themselves.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(WASI 1)

set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_SYSROOT /usr)
# Optimised at link time, across the library and the code that calls it (the
# C interface, a driver): a fifth off a short run's time in node
# (docs/playground.md).
set(CMAKE_C_FLAGS_INIT -flto)
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -flto")
set(CMAKE_EXECUTABLE_SUFFIX_C .wasm)
set(CMAKE_EXECUTABLE_SUFFIX_CXX .wasm)

# Programs (node, python) are the build machine's; libraries and headers are
# the sysroot's wasm32 ones only, never the build machine's in /usr/include.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
