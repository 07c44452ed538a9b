// Where tests find the outside test data: KORVALE_TESTDATA, else ../shared/testdata
// beside the project root. Only test code includes this.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace korvale::test_support {

inline std::optional<std::filesystem::path> testdata_dir() {
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("KORVALE_TESTDATA"); env && *env) {
        if (fs::is_directory(env)) return fs::path(env);
        return std::nullopt;
    }
#ifdef KORVALE_SOURCE_DIR
    fs::path p = fs::path(KORVALE_SOURCE_DIR) / ".." / "shared" / "testdata";
    if (fs::is_directory(p)) return fs::weakly_canonical(p);
#endif
    return std::nullopt;
}

}  // namespace korvale::test_support

// Skips the current test when the test data folder is missing.
#define KORVALE_REQUIRE_TESTDATA(var)                                                     \
    auto var##_opt = ::korvale::test_support::testdata_dir();                                  \
    if (!var##_opt) GTEST_SKIP() << "test data not found: set KORVALE_TESTDATA or provide " \
                                    "../shared/testdata";                                  \
    const std::filesystem::path var = *var##_opt
