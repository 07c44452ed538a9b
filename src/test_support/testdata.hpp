// Where tests find the outside test data: KORVALE_TESTDATA, else ../shared/testdata
// beside the project root. Only test code includes this.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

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

namespace korvale::test_support {

// A 48K ROM to boot: the test data's Sinclair ROM, else the free replacement ROM that
// scripts/install-deps.sh installs (Debian's opense-basic), so that a clone without
// the test data still boots a machine. The two differ in what a test may rely on.
struct BootRom48 {
    std::filesystem::path path;
    std::string banner;  // the last line of its start-up screen
    bool sinclair = false;  // the Sinclair ROM: keyword entry, LOAD "" typed as J, ", "
};

inline constexpr const char* kFreeRom48 = "/usr/share/spectrum-roms/opense.rom";

inline std::optional<BootRom48> boot_rom_48() {
    if (auto data = testdata_dir(); data && std::filesystem::exists(*data / "roms" / "48.rom"))
        return BootRom48{*data / "roms" / "48.rom", "\u00A9 1982 Sinclair Research Ltd", true};
    if (std::filesystem::exists(kFreeRom48)) return BootRom48{kFreeRom48, " \u00A9 1981 Nine Tiles Networks Ltd", false};
    return std::nullopt;
}

}  // namespace korvale::test_support

// Skips the current test when no 48K ROM is to be had.
#define KORVALE_REQUIRE_48K_ROM(var)                                                              \
    auto var##_opt = ::korvale::test_support::boot_rom_48();                                       \
    if (!var##_opt) GTEST_SKIP() << "no 48K ROM: neither roms/48.rom of the test data (set "       \
                                    "KORVALE_TESTDATA or provide ../shared/testdata) nor "         \
                                    "opense-basic's " << ::korvale::test_support::kFreeRom48;     \
    const ::korvale::test_support::BootRom48 var = *var##_opt
