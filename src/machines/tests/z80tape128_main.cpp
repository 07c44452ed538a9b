// Runs one tape of the Z80 test suite on the 128K: boots the two ROMs to the menu,
// chooses the Tape Loader, lets the ROM trap (under the 48 BASIC ROM, which the 128 ROM
// pages in to load) load the tape and the suite run to its end, reading each result line off the
// screen as the suite prints and scrolls it. Fails naming every test line that does not
// say OK.
// Usage: machines_z80tape128 ROM_FOLDER TAPE [frame limit]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "machines/spectrum128k.hpp"
#include "machines/tests/keyboard.hpp"
#include "test_support/screen_text.hpp"
#include "machines/tests/z80_suite.hpp"

namespace {

using korvale::machines::Spectrum128K;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROM_FOLDER TAPE [frame limit]\n", argv[0]);
        return 2;
    }
    const long limit = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 60'000;
    auto made = Spectrum128K::from_rom_folder(argv[1]);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().to_string().c_str());
        return 2;
    }
    Spectrum128K& m = **made;
    for (int i = 0; i < 150; ++i) m.run_frame_hooked();
    if (auto s = m.insert_tape(argv[2]); !s) {
        std::fprintf(stderr, "%s\n", s.error().to_string().c_str());
        return 2;
    }
    // The menu opens on the Tape Loader.
    korvale::machines::testing::type_chords(m, {{korvale::machines::testing::kEnter}});
    const std::span<const uint8_t> font(&m.memory.rom()[korvale::machines::kBankSize + korvale::test_support::kRomFontAddress],
                                        korvale::test_support::kFontBytes);

    return korvale::machines::testing::follow_z80_suite(
        m, [&m] { return std::span<const uint8_t>(m.screen()); }, font, limit, false);
}
