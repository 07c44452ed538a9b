// Runs one tape of the Z80 test suite on the 48K: boots the ROM, types LOAD "", lets the
// ROM trap load the tape and the suite run to its end, reading each result line off the
// screen as the suite prints and scrolls it. Fails naming every test line that does not
// say OK.
// Usage: machines_z80tape ROM TAPE [frame limit]
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "machines/spectrum48k.hpp"
#include "machines/tests/keyboard.hpp"
#include "test_support/screen_text.hpp"
#include "machines/tests/z80_suite.hpp"

namespace {

using korvale::machines::Spectrum48K;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROM TAPE [frame limit]\n", argv[0]);
        return 2;
    }
    const long limit = argc > 3 ? std::strtol(argv[3], nullptr, 10) : 60'000;
    auto made = Spectrum48K::from_rom_file(argv[1]);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().to_string().c_str());
        return 2;
    }
    Spectrum48K& m = **made;
    for (int i = 0; i < 150; ++i) m.run_frame_hooked();
    if (auto s = m.insert_tape(argv[2]); !s) {
        std::fprintf(stderr, "%s\n", s.error().to_string().c_str());
        return 2;
    }
    korvale::machines::testing::type_load_quote_quote(m);
    const std::span<const uint8_t> font(&m.rom[korvale::test_support::kRomFontAddress],
                                        korvale::test_support::kFontBytes);

    return korvale::machines::testing::follow_z80_suite(
        m, [&m] { return std::span<const uint8_t>(m.ram); }, font, limit, true);
}
