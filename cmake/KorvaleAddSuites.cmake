# Run by CTest when it starts (see KorvaleTestSuites.cmake): lists the suites of one
# test program, again only when the program is newer than the list, and adds one
# test per suite. A program that cannot list its cases is one failing test, so a
# broken build is never a silent gap.
if(NOT EXISTS "${KORVALE_SUITES_EXE}")
  add_test("${KORVALE_SUITES_PREFIX}NOT_BUILT" "${KORVALE_SUITES_EXE}")
  return()
endif()

if(NOT EXISTS "${KORVALE_SUITES_LIST}" OR "${KORVALE_SUITES_EXE}" IS_NEWER_THAN "${KORVALE_SUITES_LIST}")
  execute_process(COMMAND ${KORVALE_SUITES_EXE} --gtest_list_tests
    WORKING_DIRECTORY "${KORVALE_SUITES_DIR}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE listing_errors RESULT_VARIABLE status TIMEOUT 300)
  if(NOT status EQUAL 0)
    file(REMOVE "${KORVALE_SUITES_LIST}")
    string(REPLACE "\n" " " listing_errors "${listing_errors}")
    add_test("${KORVALE_SUITES_PREFIX}LISTING_FAILED" "${CMAKE_COMMAND}" -E echo
      "${KORVALE_SUITES_EXE} --gtest_list_tests failed (${status}): ${listing_errors}")
    set_tests_properties("${KORVALE_SUITES_PREFIX}LISTING_FAILED" PROPERTIES WILL_FAIL ON)
    return()
  endif()
  # Suites start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = …");
  # their cases are indented. A suite whose cases are all disabled runs nothing, and
  # is left out as gtest leaves such cases out.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite "")
  set(enabled 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
      if(suite AND enabled GREATER 0)
        list(APPEND suites "${suite}")
      endif()
      set(suite "${CMAKE_MATCH_1}")
      set(enabled 0)
      if(suite MATCHES "(^|/)DISABLED_")
        set(suite "")
      endif()
    elseif(suite AND line MATCHES "^  ([^ ]+)")
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        math(EXPR enabled "${enabled} + 1")
      endif()
    endif()
  endforeach()
  if(suite AND enabled GREATER 0)
    list(APPEND suites "${suite}")
  endif()
  list(REMOVE_DUPLICATES suites)
  string(REPLACE ";" "\n" text "${suites}")
  file(WRITE "${KORVALE_SUITES_LIST}" "${text}\n")
endif()

file(STRINGS "${KORVALE_SUITES_LIST}" suites)
foreach(suite IN LISTS suites)
  set(name "${KORVALE_SUITES_PREFIX}${suite}")
  add_test("${name}" ${KORVALE_SUITES_EMULATOR} "${KORVALE_SUITES_EXE}" "--gtest_filter=${suite}.*")
  # Passed or failed by the program's status alone: a skipped case is told by
  # tools/report_skips.sh from the output, whatever its neighbours did.
  set_tests_properties("${name}" PROPERTIES LABELS "${KORVALE_SUITES_LABELS}"
    WORKING_DIRECTORY "${KORVALE_SUITES_DIR}")
endforeach()
