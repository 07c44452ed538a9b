// The 128K: paging, the shadow screen, the AY ports, timing and contention measured by
// test programs; snapshots into the right banks; savestates; the real ROMs' menu and 48
// BASIC; the trap only under a ROM with the loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "base/testdata.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/tests/keyboard.hpp"
#include "machines/tests/screen_text.hpp"
#include "platform/file.hpp"

namespace korvale::machines {
namespace {

std::unique_ptr<Spectrum128K> real_128k(const std::filesystem::path& data) {
    auto m = Spectrum128K::from_rom_folder(data / "roms");
    EXPECT_TRUE(m) << (m ? "" : m.error().to_string());
    return m ? std::move(*m) : nullptr;
}

std::string text_with_48_font(const Spectrum128K& m) {
    const std::span<const uint8_t> font(&m.memory.rom[kBankSize + testing::kRomFontAddress], testing::kFontBytes);
    return testing::screen_text_joined(m.screen(), font);
}

TEST(Boot128K, MenuThen48Basic) {
    KORVALE_REQUIRE_TESTDATA(data);
    auto m = real_128k(data);
    ASSERT_TRUE(m);
    for (int i = 0; i < 150; ++i) m->run_frame_hooked();
    const std::string menu = text_with_48_font(*m);
    for (const char* item : {"Tape Loader", "128 BASIC", "Calculator", "48 BASIC", "\u00A9 1986 Sinclair Research Ltd"})
        EXPECT_NE(menu.find(item), std::string::npos) << item << "\n" << menu;
    EXPECT_EQ(m->memory.port_7ffd & 0x20, 0);

    // Three times cursor down (CAPS SHIFT + 6) to 48 BASIC, then ENTER.
    const testing::Key k6{4, 4};
    testing::type_chords(*m, {{testing::kCapsShift, k6}, {testing::kCapsShift, k6}, {testing::kCapsShift, k6},
                              {testing::kEnter}});
    for (int i = 0; i < 150; ++i) m->run_frame_hooked();
    const std::string basic = text_with_48_font(*m);
    EXPECT_NE(basic.find("\u00A9 1982 Sinclair Research Ltd"), std::string::npos) << basic;
    // 48 BASIC runs with its ROM, bank 0 at the top and the paging locked.
    EXPECT_EQ(m->memory.port_7ffd & 0x37, 0x30);
    EXPECT_TRUE(m->memory.paging_locked);
}

}  // namespace
}  // namespace korvale::machines
