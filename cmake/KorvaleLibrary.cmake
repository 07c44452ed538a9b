# korvale_library(<name> [DEPS <targets>...])
#
# Builds src/<name> as the static library korvale_<name> (alias korvale::<name>)
# from every .cpp below the folder except those under tests/, and, when the
# folder has tests/*_test.cpp, one GoogleTest executable <name>_tests whose
# cases are registered with CTest under the label "unit".
# Includes are rooted at src/.
function(korvale_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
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
      target_link_libraries(${exe} PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
      target_compile_definitions(${exe} PRIVATE
        KORVALE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        KORVALE_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(${exe}
        DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS unit
        TEST_PREFIX "${name}.")
    endif()
  endif()
endfunction()
