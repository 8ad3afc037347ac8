# Runs PROGRAM OUT and checks that the verify answer it wrote to OUT is the
# JSON of EXPECTED (members in any order).
execute_process(COMMAND ${PROGRAM} ${OUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} failed: ${rc}")
endif()
file(READ ${OUT} got)
file(READ ${EXPECTED} want)
string(JSON equal EQUAL "${got}" "${want}")
if(NOT equal)
  message(FATAL_ERROR "the verify answer differs from ${EXPECTED}:\n${got}")
endif()
