# Checks that korvelin-trace loads no shared library but the C library (and its loader): each one
# more costs every run its loading and binding at start.
#   cmake -DREADELF=<readelf> -DPROGRAM=<korvelin-trace> -P scripts/check_trace_libraries.cmake
# Fails naming the libraries beyond those.

execute_process(COMMAND "${READELF}" --dynamic "${PROGRAM}"
  OUTPUT_VARIABLE dynamic RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${READELF} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" entries "${dynamic}")
set(extra "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" library "${entry}")
  if(NOT library MATCHES "^(libc\\.so\\.6|ld-linux[-a-z0-9_]*\\.so\\.[0-9]+)$")
    list(APPEND extra "${library}")
  endif()
endforeach()
if(NOT entries)
  message(FATAL_ERROR "${PROGRAM} lists no shared library at all")
endif()
if(extra)
  list(JOIN extra ", " extra)
  message(FATAL_ERROR "${PROGRAM} loads ${extra} besides the C library")
endif()
