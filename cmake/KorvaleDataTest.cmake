# korvale_data_test(NAME <name> DATA <paths>... COMMAND <command>...)
#
# A test that runs on the outside test data (KORVALE_TESTDATA, else ../shared/testdata).
# When a DATA path is missing the test is registered all the same and reports itself
# skipped, naming what it looked for, so that a run without the data says what it
# left out rather than leaving the test out of the count.
function(korvale_data_test)
  cmake_parse_arguments(ARG "" "NAME" "DATA;COMMAND" ${ARGN})
  set(missing)
  foreach(path IN LISTS ARG_DATA)
    if(NOT EXISTS "${path}")
      list(APPEND missing "${path}")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing ", " shown)
    add_test(NAME ${ARG_NAME} COMMAND ${CMAKE_COMMAND} -E echo
      "skipped: test data not found: ${shown} (set KORVALE_TESTDATA or provide ../shared/testdata)")
    set_tests_properties(${ARG_NAME} PROPERTIES SKIP_REGULAR_EXPRESSION "skipped: ")
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
  endif()
endfunction()
