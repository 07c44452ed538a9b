// Booting real ROM images headless and reading what they print.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/testdata.hpp"
#include "machines/spectrum16k.hpp"
#include "test_support/screen_text.hpp"

namespace korvale::machines {
namespace {

// Boots a ROM image headless for a given number of frames and reads the screen back as text, which
// each test then searches for the line that ROM prints. Characters are recognised by the font
// inside the same ROM. If the image does not load, the failure is recorded and the empty text
// fails the search too.
std::string boot_text(const std::filesystem::path& rom, int frames) {
    auto m = Spectrum16K::from_rom_file(rom);
    EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
    if (!m) return {};
    for (int i = 0; i < frames; ++i) (*m)->run_frame_hooked();
    EXPECT_EQ((*m)->frame_count(), uint32_t(frames));
    const std::span<const uint8_t> font(&(*m)->rom[test_support::kRomFontAddress], test_support::kFontBytes);
    return test_support::screen_text_joined((*m)->ram, font);
}

TEST(Boot16K, SinclairRomPrintsItsCopyright) {
    KORVALE_REQUIRE_TESTDATA(data);
    // At about 50 frames a second, 200 frames give the ROM some four seconds to test memory and
    // print.
    const std::string text = boot_text(data / "roms" / "48.rom", 200);
    EXPECT_NE(text.find("\u00A9 1982 Sinclair Research Ltd"), std::string::npos) << text;
}

TEST(Boot16K, OpenSeRomPrintsItsBanner) {
    const std::filesystem::path rom = "/usr/share/spectrum-roms/opense.rom";
    if (!std::filesystem::exists(rom)) GTEST_SKIP() << "opense-basic is not installed";
    const std::string text = boot_text(rom, 200);
    EXPECT_NE(text.find("\u00A9 1981 Nine Tiles Networks Ltd"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvale::machines
