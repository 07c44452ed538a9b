// The classic models' savestate bytes are a stored format: files users saved must keep
// loading. Each model is brought to a state where every saved field holds something
// other than its default, and its uncompressed savestate is compared with the BLAKE3
// digest of the bytes the format has always given; the file read back gives the same
// bytes again.
#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "machines/spectrum128k.hpp"
#include "machines/spectrum16k.hpp"
#include "machines/spectrum48k.hpp"
#include "machines/spectrum_plus2a.hpp"

namespace korvale::machines {
namespace {

// di; border 5; inc (hl) at 0x4000 for ever: the screen changes under contention.
std::vector<uint8_t> busy_rom() {
    std::vector<uint8_t> rom(16384, 0);
    const uint8_t code[] = {0xF3, 0x3E, 0x05, 0xD3, 0xFE, 0x21, 0x00, 0x40, 0x34, 0x18, 0xFD};
    std::copy(std::begin(code), std::end(code), rom.begin());
    return rom;
}

// Fields every model has, away from their defaults; the machine stops inside a frame.
template <class M>
void fill_common(M& m) {
    for (int frame = 0; frame < 3; ++frame) m.run_frame_hooked();
    for (int i = 0; i < 37; ++i) m.step();
    const uint8_t bytes[] = {0x11, 0x22, 0x33, 0x44};
    m.write_memory(0x9000, bytes);
    m.set_register(2, 0x1234);  // BC
    m.joystick = {1, 0, 1, 0, 0, 1, 0, 1};
    m.kempston = true;
    m.joystick_interface = ClassicInterface(2);
    m.access_t_state = 300;
}

template <class M>
void fill_deck(M& m) {
    m.deck.blocks.push_back(spectrum::TapBlock{{1, 2, 3}, 0xFF, 0xFC});
    m.deck.elapsed_t_states = 123'456'789;
    m.deck.name = "x.tap";
    m.deck.path = "/tmp/x.tap";
    m.deck.mode = TapeMode::Edge;
}

template <class M>
void fill_128(M& m) {
    m.write_port(0x7FFD, 0x13);  // bank 3 at 0xC000, ROM 1, the shadow screen off
    m.write_port(0xFFFD, 7);
    m.write_port(0xBFFD, 0x38);
    m.write_port(0xFFFD, 1);
    m.write_port(0xBFFD, 0x05);
    const uint8_t bytes[] = {0xA5};
    m.write_memory(0xC123, bytes);
}

std::string digest(Machine& m) {
    const Result<std::vector<uint8_t>> state = m.save_state(false);
    EXPECT_TRUE(state) << state.error().to_string();
    return state ? base::blake3_hex(*state) : std::string();
}

// The bytes read back into a fresh machine of the model give the same file again.
void reads_back(Machine& saved, Machine& fresh) {
    const Result<std::vector<uint8_t>> state = saved.save_state(false);
    ASSERT_TRUE(state);
    ASSERT_TRUE(fresh.load_state(*state));
    const Result<std::vector<uint8_t>> again = fresh.save_state(false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *state) << "the file read back is written again as it was";
}

TEST(ClassicSavestateFormat, EachModelWritesTheBytesItAlwaysHas) {
    const std::vector<uint8_t> rom = busy_rom();
    const std::array<std::span<const uint8_t>, 4> roms{rom, rom, rom, rom};

    auto m16 = *Spectrum16K::create(rom);
    fill_common(*m16);
    m16->tape_blocks.push_back(spectrum::TapBlock{{7}, 0x00, 0x07});
    EXPECT_EQ(digest(*m16), "5943d01e781e76c446a36ab3d023b0f1242c71f8ee5d8d87e9613ce0fb57bf61") << "16K";
    reads_back(*m16, **Spectrum16K::create(rom));

    auto m48 = *Spectrum48K::create(rom);
    fill_common(*m48);
    fill_deck(*m48);
    m48->ulaplus.palette[3] = 9;
    m48->ulaplus.enabled = true;
    m48->ulaplus_register = 0x43;
    EXPECT_EQ(digest(*m48), "68426c2becf7a8a99020d6a5c92004c5a8c9f0c2503ad92ff9740d26cedbecf4") << "48K";
    reads_back(*m48, **Spectrum48K::create(rom));

    auto m128 = *Spectrum128K::create(rom, rom);
    fill_common(*m128);
    fill_deck(*m128);
    fill_128(*m128);
    m128->ulaplus.palette[60] = 0x1C;
    m128->ulaplus_register = 0x7C;
    EXPECT_EQ(digest(*m128), "1a169d95f635546037f5589cf82d5ea58c6f460e9c4d49763acedede990ff45b") << "128K";
    reads_back(*m128, **Spectrum128K::create(rom, rom));

    for (const bool plus3 : {false, true}) {
        auto m = *SpectrumPlus2A::create(roms, plus3);
        fill_common(*m);
        fill_deck(*m);
        fill_128(*m);
        m->write_port(0x1FFD, 0x04);  // the +2A/+3's other paging port: ROM 2 and 3 high bit
        EXPECT_EQ(digest(*m), plus3 ? "062cf0e8fac7b1d9c6ea710d865c848cc9dbee91db91544d1f18110615f30d90"
                                    : "92f6b0800e64fc0add900658898a116444a50eb3605d99c0b547233a83810591")
            << (plus3 ? "+3" : "+2A");
        reads_back(*m, **SpectrumPlus2A::create(roms, plus3));
    }
}

}  // namespace
}  // namespace korvale::machines
