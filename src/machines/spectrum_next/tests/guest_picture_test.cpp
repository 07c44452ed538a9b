#include <gtest/gtest.h>

#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using spectrum::Rgb;

Rgb pixel(const SpectrumNext& m, uint32_t line, uint32_t column) {
    const uint8_t* p = m.picture.data() + (size_t(line) * 640 + column) * 3;
    return Rgb{p[0], p[1], p[2]};
}

// Guest code writes NextREG 0x15 mid-frame: the lines above the beam keep the old
// order (Layer 2's red over the ULA), the beam line and those below take the new one
// (the ULA's blue paper over Layer 2).
TEST(GuestPicture, ALayerOrderWriteMidFrameSwitchesAtTheBeamLine) {
    SpectrumNext m(test_rom("next_order"), true, Board::Ks3, RamConfig::FourMb);
    uint32_t beam = 0, frame = 0;
    for (int i = 0; i < 2'000'000 && m.map.nextreg.regs[0x15] == 0; ++i) m.step();
    ASSERT_EQ(m.map.nextreg.regs[0x15], 0x08);
    beam = m.compositor.rendered_to;
    frame = m.frame_count();
    ASSERT_GT(beam, 40u);
    ASSERT_LT(beam, 220u);
    for (int i = 0; i < 100'000 && m.frame_count() == frame; ++i) m.step();
    ASSERT_EQ(m.frame_count(), frame + 1);
    const Rgb red = spectrum::kRgb333[0xE0 * 2], blue = spectrum::kRgb333[0x02 * 2 + 1];
    for (uint32_t line = 32; line < 224; ++line) {
        EXPECT_EQ(pixel(m, line, 300), line < beam ? red : blue) << "line " << line << ", beam " << beam;
        EXPECT_EQ(m.compositor.line_order[line], line < beam ? 0 : 2) << "line " << line;
    }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
