# cmake -DBINARY=<gtest program> -DFILTER=<gtest filter> -P check_selection.cmake
# Fails unless each positive pattern of FILTER names at least one of the program's tests:
# a filter that matches nothing passes in GoogleTest and registers nothing in ctest, so a
# renamed test would silently drop out of the runs that select it by name.
string(REGEX REPLACE "-.*$" "" positive "${FILTER}")
string(REPLACE ":" ";" patterns "${positive}")
if(NOT patterns)
  message(FATAL_ERROR "${BINARY}: the filter '${FILTER}' selects nothing")
endif()
set(empty "")
foreach(pattern IN LISTS patterns)
  execute_process(COMMAND "${BINARY}" --gtest_list_tests "--gtest_filter=${pattern}"
                  OUTPUT_VARIABLE listed RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "${BINARY} --gtest_list_tests failed (${code}):\n${listed}")
  endif()
  # Suites start at the line's beginning, their tests are indented.
  string(REGEX MATCHALL "\n  [^\n]+" tests "\n${listed}")
  list(LENGTH tests count)
  message(STATUS "'${pattern}': ${count} tests")
  if(count EQUAL 0)
    list(APPEND empty "${pattern}")
  endif()
endforeach()
if(empty)
  message(FATAL_ERROR "${BINARY}: no test is named by '${empty}'; was it renamed?")
endif()
