# korvale_add_test_suites(<test program> PREFIX <prefix> LABELS <labels>...)
#
# Registers a GoogleTest program with CTest as one test per test suite,
# "<prefix><Suite>", each running the program once with --gtest_filter=<Suite>.*.
# A program is started once a suite rather than once a case: under the sanitizers a
# start costs up to a second of processor time (the runtime registers the program's
# globals, the leak check scans the heap at exit), and a GUI case's start also brings
# up an X server, which over a thousand cases was a third of the test run on two
# cores. Every case still runs, and each one's result is in the suite's output, where
# tools/report_skips.sh finds the skipped ones. The cases are listed when CTest
# starts, as gtest_discover_tests(... DISCOVERY_MODE PRE_TEST) lists them, so a build
# needs no display.
set(KORVALE_ADD_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KorvaleAddSuites.cmake)

function(korvale_add_test_suites exe)
  cmake_parse_arguments(ARG "" "PREFIX" "LABELS" ${ARGN})
  get_property(emulator TARGET ${exe} PROPERTY CROSSCOMPILING_EMULATOR)
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.txt")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(KORVALE_SUITES_EXE \"$<TARGET_FILE:${exe}>\")
set(KORVALE_SUITES_EMULATOR \"${emulator}\")
set(KORVALE_SUITES_LIST \"${list_file}\")
set(KORVALE_SUITES_PREFIX \"${ARG_PREFIX}\")
set(KORVALE_SUITES_LABELS \"${ARG_LABELS}\")
set(KORVALE_SUITES_DIR \"${CMAKE_CURRENT_BINARY_DIR}\")
include(\"${KORVALE_ADD_SUITES_SCRIPT}\")
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
