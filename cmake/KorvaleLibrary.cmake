# korvale_library(<name> [GUI] [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Builds src/<name> as the static library korvale_<name> (alias korvale::<name>)
# from every .cpp below the folder except those under tests/, and, when the
# folder has tests/*_test.cpp, one GoogleTest executable <name>_tests whose
# cases are registered with CTest under the label "unit".
# Includes are rooted at src/.
#
# GUI: the library draws windows. Its test program starts the toolkit in its own
# main (tools/gui/gui_test_main.cpp: a toolkit assertion fails the running test),
# every case runs on a private X server through tools/gui/run.sh, and the cases
# carry the label "gui".
function(korvale_library name)
  cmake_parse_arguments(ARG "GUI" "" "DEPS;TEST_DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/tests/")
  set(target korvale_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(korvale::${name} ALIAS ${target})

  if(KORVALE_BUILD_TESTS)
    file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp)
    if(tests)
      file(GLOB_RECURSE test_helpers CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
      list(FILTER test_helpers EXCLUDE REGEX "_test\\.cpp$|_main\\.cpp$|_fixture_gen\\.cpp$")
      set(exe ${name}_tests)
      add_executable(${exe} ${tests} ${test_helpers})
      set(label unit)
      if(ARG_GUI)
        korvale_gui_test_main()
        target_link_libraries(${exe} PRIVATE ${target} ${ARG_TEST_DEPS} korvale_gui_test_main GTest::gtest GTest::gmock)
        # CTest runs the suites, and lists them, through this wrapper.
        set_property(TARGET ${exe} PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tools/gui/run.sh)
        set(label gui)
      else()
        target_link_libraries(${exe} PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      endif()
      target_compile_definitions(${exe} PRIVATE
        KORVALE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KORVALE_BINARY_DIR="${PROJECT_BINARY_DIR}")
      korvale_add_test_suites(${exe} PREFIX "${name}." LABELS ${label})
    endif()
  endif()
endfunction()

# The main of every GUI test program, built once for all of them.
function(korvale_gui_test_main)
  if(TARGET korvale_gui_test_main)
    return()
  endif()
  add_library(korvale_gui_test_main STATIC ${PROJECT_SOURCE_DIR}/tools/gui/gui_test_main.cpp)
  target_link_libraries(korvale_gui_test_main PUBLIC korvale_dep::wx GTest::gtest)
endfunction()
