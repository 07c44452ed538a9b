# korvale_cut_compile_time()
#
# What the build does to compile in less time, applied to every C++ library and
# executable once all are defined. Under the sanitizers most of a file's compile time
# goes to generating the inline functions of the standard, fmt and GoogleTest headers
# that it uses, once per file:
# - KORVALE_PCH: each target parses those headers once, from a precompiled header.
# - KORVALE_UNITY: the test programs compile their sources in batches, so a batch
#   generates each shared inline function once. A test file's helpers in an anonymous
#   namespace share the batch with the other files' helpers, so their names must differ.

set(KORVALE_PCH_HEADERS
  <algorithm> <array> <cstddef> <cstdint> <cstring> <filesystem> <functional> <memory>
  <optional> <span> <string> <string_view> <utility> <vector> <fmt/format.h>)
set(KORVALE_TEST_PCH_HEADERS ${KORVALE_PCH_HEADERS} <gtest/gtest.h>)

function(korvale_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    korvale_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(korvale_cut_compile_time)
  korvale_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY" AND NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(links ${t} LINK_LIBRARIES)
    set(test_program OFF)
    if(links AND "GTest::gtest" IN_LIST links)
      set(test_program ON)
    endif()
    if(KORVALE_PCH)
      if(test_program)
        target_precompile_headers(${t} PRIVATE ${KORVALE_TEST_PCH_HEADERS})
      else()
        target_precompile_headers(${t} PRIVATE ${KORVALE_PCH_HEADERS})
      endif()
    endif()
    if(KORVALE_UNITY AND test_program)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
  endforeach()
endfunction()
