# Builds the consumer project beside this script against the tree and runs it.
include(${CMAKE_CURRENT_LIST_DIR}/common.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
build_cmake_consumer(${CMAKE_CURRENT_LIST_DIR} ${WORK_DIR}/build)
check_output(${WORK_DIR}/build/consumer "${consumer_expected}")
