# Finds every outside library once, so the libraries under src/ only name targets.
# Libraries that no code uses yet are looked up quietly; their targets exist only
# when the package is installed (scripts/install-deps.sh installs all of them).

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(Boost REQUIRED)  # headers only: CRC, lock-free ring
find_package(zstd QUIET)
if(TARGET zstd::libzstd_shared AND NOT TARGET korvale_dep::zstd)
  add_library(korvale_dep::zstd ALIAS zstd::libzstd_shared)
endif()
# The first-run download and the update check: HTTPS, zip archives, SHA-256.
find_package(libzip REQUIRED)
if(TARGET libzip::zip AND NOT TARGET korvale_dep::zip)
  add_library(korvale_dep::zip ALIAS libzip::zip)
endif()
find_package(CURL REQUIRED)
if(TARGET CURL::libcurl AND NOT TARGET korvale_dep::curl)
  add_library(korvale_dep::curl ALIAS CURL::libcurl)
endif()
find_package(OpenSSL REQUIRED)
find_package(SDL2 REQUIRED)  # host audio and gamepads
find_package(CLI11 QUIET)

# Standalone Asio is header only and ships no CMake package. The debug servers need it.
find_path(ASIO_INCLUDE_DIR asio.hpp)
if(NOT ASIO_INCLUDE_DIR)
  message(FATAL_ERROR "standalone Asio (asio.hpp) was not found: scripts/install-deps.sh installs libasio-dev")
endif()
if(ASIO_INCLUDE_DIR AND NOT TARGET korvale_dep::asio)
  add_library(korvale_dep::asio INTERFACE IMPORTED)
  target_include_directories(korvale_dep::asio INTERFACE ${ASIO_INCLUDE_DIR})
  target_compile_definitions(korvale_dep::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
  target_link_libraries(korvale_dep::asio INTERFACE Threads::Threads)
endif()

pkg_check_modules(EPOXY QUIET IMPORTED_TARGET epoxy)
if(TARGET PkgConfig::EPOXY AND NOT TARGET korvale_dep::epoxy)
  add_library(korvale_dep::epoxy ALIAS PkgConfig::EPOXY)
endif()
pkg_check_modules(FREETYPE QUIET IMPORTED_TARGET freetype2)
# The device-context canvas paints the picture as a surface of the window system's own.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
if(TARGET PkgConfig::CAIRO AND NOT TARGET korvale_dep::cairo)
  add_library(korvale_dep::cairo ALIAS PkgConfig::CAIRO)
endif()

# Dear ImGui is a static archive without a package: wrap it with FreeType and libdl.
find_library(IMGUI_LIBRARY imgui)
find_path(IMGUI_INCLUDE_DIR imgui.h PATH_SUFFIXES imgui)
if(IMGUI_LIBRARY AND IMGUI_INCLUDE_DIR AND TARGET PkgConfig::FREETYPE AND NOT TARGET korvale_dep::imgui)
  add_library(korvale_dep::imgui INTERFACE IMPORTED)
  target_include_directories(korvale_dep::imgui INTERFACE ${IMGUI_INCLUDE_DIR})
  target_link_libraries(korvale_dep::imgui INTERFACE ${IMGUI_LIBRARY} PkgConfig::FREETYPE ${CMAKE_DL_LIBS})
endif()

# wxWidgets: CMake 3.25 has no imported target, so build one from the wxWidgets_* variables.
find_package(wxWidgets QUIET COMPONENTS gl stc core base)
if(wxWidgets_FOUND AND NOT TARGET korvale_dep::wx)
  add_library(korvale_dep::wx INTERFACE IMPORTED)
  target_include_directories(korvale_dep::wx INTERFACE ${wxWidgets_INCLUDE_DIRS})
  target_compile_definitions(korvale_dep::wx INTERFACE ${wxWidgets_DEFINITIONS})
  target_compile_options(korvale_dep::wx INTERFACE ${wxWidgets_CXX_FLAGS})
  target_link_libraries(korvale_dep::wx INTERFACE ${wxWidgets_LIBRARIES})
endif()

if(KORVALE_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(KorvaleTestSuites)
endif()
if(KORVALE_BUILD_BENCH)
  find_package(benchmark QUIET)
endif()
