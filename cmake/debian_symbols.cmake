# Writes OUT, the symbols file of the Debian package PACKAGE that holds the
# shared library LIBRARY (its SONAME given): every symbol it defines, with the
# version node it belongs to, at VERSION. READELF is binutils' readelf.
execute_process(COMMAND ${READELF} --dyn-syms --wide ${LIBRARY}
  OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${READELF} could not read ${LIBRARY}")
endif()
string(REPLACE "\n" ";" rows "${table}")
set(symbols)
foreach(row ${rows})
  # Num: Value Size Type Bind Vis Ndx Name, the name with @@NODE or @NODE.
  if(row MATCHES "^ *[0-9]+: +[0-9a-f]+ +(0x)?[0-9a-f]+ +[A-Z]+ +(GLOBAL|WEAK) +[A-Z]+ +([A-Z0-9]+) +([^ @]+)@@?([^ ]+)$")
    if(NOT CMAKE_MATCH_3 STREQUAL "UND")
      list(APPEND symbols " ${CMAKE_MATCH_4}@${CMAKE_MATCH_5} ${VERSION}")
    endif()
  endif()
endforeach()
if(NOT symbols)
  message(FATAL_ERROR "${LIBRARY} defines no versioned symbol")
endif()
list(SORT symbols)
list(JOIN symbols "\n" lines)
file(WRITE ${OUT} "${SONAME} ${PACKAGE} #MINVER#
* Build-Depends-Package: libmirvel-dev
${lines}
")
