# mandoc's lint reports nothing at warning level or above for PAGE.
cmake_minimum_required(VERSION 3.25)
find_program(mandoc mandoc)
if(NOT mandoc)
  message("skipped: no mandoc")
  return()
endif()
execute_process(COMMAND ${mandoc} -T lint -W warning ${PAGE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "mandoc -T lint -W warning ${PAGE} (exit status ${rc}):\n${out}${err}")
endif()
