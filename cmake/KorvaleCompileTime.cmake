# korvale_cut_compile_time()
#
# What the build does to compile in less time, applied to every C++ library and
# executable once all are defined. Under the sanitizers most of a file's compile time
# goes to generating the inline functions of the standard, fmt and GoogleTest headers
# that it uses, once per file:
# - KORVALE_PCH: those headers are parsed once, into a precompiled header that every
#   library and program shares (one more for the test programs, with GoogleTest). A
#   precompiled header costs as much as several small files, so one for each of ~40
#   targets cost minutes on two cores. A target built with other macros for the
#   standard headers (wxWidgets sets _FILE_OFFSET_BITS) gets its own: GCC refuses a
#   shared one (-Winvalid-pch).
# - KORVALE_UNITY: the test programs compile their sources in batches, so a batch
#   generates each shared inline function once. A test file's helpers in an anonymous
#   namespace share the batch with the other files' helpers, so their names must differ.
# - KORVALE_TEST_O0: the GoogleTest programs' own sources are compiled at -O0, which
#   under the sanitizers takes about half the time of -O1 (measured on a batch of
#   frontend tests: 89 against 159 processor-seconds). Those sources set up cases and
#   compare results; the work they test runs in the libraries, which keep the build
#   type's optimisation, as do the conformance runners, which link no GoogleTest. The
#   benchmarks, which such a build only compiles and never times, go to -O0 too
#   (bench/CMakeLists.txt marks them), with a shared header of their own.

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

# Whether `t` links wxWidgets, directly or through our own libraries.
function(korvale_links_wx t out)
  set(${out} OFF PARENT_SCOPE)
  if(NOT TARGET ${t})
    return()
  endif()
  get_target_property(real ${t} ALIASED_TARGET)
  if(real)
    set(t ${real})
  endif()
  if(t STREQUAL "korvale_dep::wx")
    set(${out} ON PARENT_SCOPE)
    return()
  endif()
  get_target_property(type ${t} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(links ${t} LINK_LIBRARIES)
  endif()
  foreach(l IN LISTS links)
    if(l MATCHES "^korvale")
      korvale_links_wx(${l} found)
      if(found)
        set(${out} ON PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

function(korvale_cut_compile_time)
  if(KORVALE_PCH)
    # The two shared precompiled headers, each built in a target of its own.
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/korvale_pch_stub.cpp)
    # Written only when its text changes: a stub rewritten at every configure (./run.sh
    # configures before each build) would be compiled and archived again every time.
    file(CONFIGURE OUTPUT ${stub} CONTENT "// Only here so that the shared precompiled headers have a target to build in.\n")
    add_library(korvale_pch STATIC ${stub})
    target_link_libraries(korvale_pch PRIVATE fmt::fmt)
    target_precompile_headers(korvale_pch PRIVATE ${KORVALE_PCH_HEADERS})
    if(TARGET GTest::gtest)
      add_library(korvale_test_pch STATIC ${stub})
      target_link_libraries(korvale_test_pch PRIVATE fmt::fmt GTest::gtest)
      target_precompile_headers(korvale_test_pch PRIVATE ${KORVALE_TEST_PCH_HEADERS})
      if(KORVALE_TEST_O0)
        target_compile_options(korvale_test_pch PRIVATE -O0)
      endif()
    endif()
    if(KORVALE_TEST_O0)
      # The untimed benchmarks' -O0 needs a header built at -O0 (GCC refuses one built
      # with optimisation), and they link no GoogleTest.
      add_library(korvale_o0_pch STATIC ${stub})
      target_link_libraries(korvale_o0_pch PRIVATE fmt::fmt)
      target_precompile_headers(korvale_o0_pch PRIVATE ${KORVALE_PCH_HEADERS})
      target_compile_options(korvale_o0_pch PRIVATE -O0)
    endif()
  endif()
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
    get_target_property(untimed_o0 ${t} KORVALE_UNTIMED_O0)
    if(KORVALE_PCH AND NOT t MATCHES "^korvale_(test_|o0_)?pch$")
      korvale_links_wx(${t} wx)
      if(wx AND test_program)
        target_precompile_headers(${t} PRIVATE ${KORVALE_TEST_PCH_HEADERS})
      elseif(wx)
        target_precompile_headers(${t} PRIVATE ${KORVALE_PCH_HEADERS})
      else()
        if(test_program)
          target_precompile_headers(${t} REUSE_FROM korvale_test_pch)
        elseif(untimed_o0)
          target_precompile_headers(${t} REUSE_FROM korvale_o0_pch)
        else()
          target_precompile_headers(${t} REUSE_FROM korvale_pch)
        endif()
        # fmt's headers are in the shared header, so its macros must be defined as they
        # were when it was built, also in a target that does not use fmt itself.
        target_compile_definitions(${t} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
      endif()
    endif()
    if(KORVALE_TEST_O0 AND (test_program OR untimed_o0))
      target_compile_options(${t} PRIVATE -O0)
    endif()
    if(KORVALE_UNITY AND test_program)
      set_target_properties(${t} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
    endif()
  endforeach()
endfunction()
