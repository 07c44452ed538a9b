/*
 * Checks that load_rom returns a 16 KiB image, and that wrong sizes, a missing file and a folder
 * each give an error naming the path. The first test reads a real ROM from the test data folder,
 * the other makes its files in a scratch folder.
 */
#include "spectrum/rom.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

namespace korvale::spectrum {
namespace {

TEST(LoadRom, ReadsA16KImage) {
    KORVALE_REQUIRE_TESTDATA(data);
    auto rom = load_rom(data / "roms" / "48.rom");
    ASSERT_TRUE(rom) << rom.error().to_string();
    ASSERT_EQ(rom->size(), kRomSize);
    EXPECT_EQ((*rom)[0], 0xF3);  // DI at the reset vector
}

TEST(LoadRom, RefusesOtherSizesAndMissingFiles) {
    const korvale::test_support::TempFolder scratch("rom");
    const std::filesystem::path& dir = scratch.path();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // load_rom opens the file.
    std::ofstream(dir / "short.rom", std::ios::binary) << std::string(16383, 'x');
    auto small = load_rom(dir / "short.rom");
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error().to_string(), "ROM " + (dir / "short.rom").string() + " must be exactly 16384 bytes, got 16383");
    const auto missing = dir / "none.rom";
    auto gone = load_rom(missing);
    ASSERT_FALSE(gone);
    // message() gives just the outer context; the reason from the system sits one level down in
    // cause().
    EXPECT_EQ(gone.error().message(), "failed to read ROM: " + missing.string());
    ASSERT_NE(gone.error().cause(), nullptr);
    EXPECT_EQ(gone.error().cause()->message(), "No such file or directory");
    // Opening a folder can fail at different steps on different systems, so just the outer message
    // is compared.
    auto folder = load_rom(dir);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "failed to read ROM: " + dir.string());
}

}  // namespace
}  // namespace korvale::spectrum
