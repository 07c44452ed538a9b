/*
 * Drives an emulated Next machine through the operations its front end and debugger call: speed,
 * tape and joystick settings, key input, RAM page writes and picture copies. Each test builds its
 * own machine with bare() or boot_next(), changes it through a setter, a register poke or
 * nextreg_write(), then reads back registers, pixels or logged messages. Some changes take hold
 * only after an instruction or at a frame's end, so step() or finish_frame() has to come between
 * the change and the check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/log.hpp"
#include "machines/extended_keys.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;

// Gives up after 200,000 steps, so a machine whose frame never ends fails here instead of hanging.
// The assertion returns from this helper alone; the calling test carries on after the failure.
void finish_frame(SpectrumNext& m) {
    const uint32_t frame = m.frame_count();
    for (int i = 0; i < 200'000 && m.frame_count() == frame; ++i) m.step();
    ASSERT_NE(m.frame_count(), frame);
}

TEST(NextMachineOps, SpeedLimitAndTheClockOfTheVideoMode) {
    auto m = bare();
    m->map.nextreg.regs[0x07] = 0x83;
    EXPECT_EQ(m->cpu_mhz(), 3.5f) << "asked for, not yet in effect";
    m->step();
    EXPECT_EQ(m->cpu_mhz(), 28.0f) << "the speed the step ran at";
    // The limit is written into the register too: bits 1:0 go from 3 to 1. The higher request is
    // lost with that, which is why raising the limit afterwards still leaves 7 MHz.
    m->set_max_speed(1);
    EXPECT_EQ(m->cpu_mhz(), 7.0f) << "the limit applies at once";
    EXPECT_EQ(m->map.nextreg.regs[0x07], 0x81) << "bits 1:0 lowered to the limit, the rest kept";
    m->set_max_speed(3);
    m->step();
    EXPECT_EQ(m->cpu_mhz(), 7.0f) << "raising the limit does not raise the speed";

    // The 128K timing, 228 x 311 T-states, at the slowest and the fastest mode clocks.
    ASSERT_EQ(m->frame_t_states(), 70'908u);
    // 70,908 T-states last 20,259,428.57 ns at 3.5 MHz and 17,189,818.18 ns at 4.125 MHz, both cut
    // to whole nanoseconds. Settings 6 and 7 give the same duration.
    const std::pair<uint8_t, int64_t> cases[] = {{0, 20'259'428}, {6, 17'189'818}, {7, 17'189'818}};
    for (const auto& [nr11, ns] : cases) {
        m->map.nextreg.regs[0x11] = nr11;
        EXPECT_EQ(m->frame_duration().count(), ns) << int(nr11);
    }
}

TEST(NextMachineOps, SettingsSayWhatTheyTurnedOff) {
    auto m = bare();
    logging::CaptureSink log(logging::Level::Info);
    m->set_mem_wait(false);
    m->set_im2_daisy(false);
    // Trap is refused with a message and the mode stays Edge. Asking for Edge adds no message, as
    // the exact list below ends with the refusal.
    m->set_tape_mode(TapeMode::Trap);
    m->set_tape_mode(TapeMode::Edge);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "28 MHz SRAM read-wait: DISABLED (--no-mem-wait)",
                                  "IM2 hardware daisy vector: DISABLED (--no-im2-daisy, ad-hoc vector)",
                                  "tape: the Next has no ROM-trap loader; staying in real-time (edge) mode",
                              }));
    EXPECT_FALSE(m->mem_wait);
    EXPECT_FALSE(m->im2_daisy);
    EXPECT_EQ(m->tape_mode(), TapeMode::Edge);
}

TEST(NextMachineOps, ExtendedKeysJoinTheRowsUnlessNextRegSixtyEightTurnsThemOff) {
    auto m = bare();
    Machine& machine = *m;
    std::array<uint8_t, 8> rows{};
    rows.fill(0xFF);
    rows[0] = 0xFE;  // CAPS SHIFT
    machine.set_key_rows(rows);
    // Keys are active low, eight bits to a half-row: 3 * 8 + 4 = 28, the one bit clear here. Port
    // 0xF7FE selects row 3, so its five key bits read 0x0F.
    machine.set_extended_key_rows(0xFFFF'FFFF'EFFF'FFFFull);  // an extended key presses 5 (half-row 3, bit 4)
    EXPECT_EQ(machine.read_port(0xFEFE) & 0x1F, 0x1E);
    EXPECT_EQ(machine.read_port(0xF7FE) & 0x1F, 0x0F);
    // Bit 4 stops the merge alone. CAPS SHIFT comes from the ordinary rows and still reads as
    // pressed, and clearing the bit brings the 5 back without the rows being set again.
    m->nextreg_write(0x68, 0x10);
    EXPECT_EQ(machine.read_port(0xF7FE) & 0x1F, 0x1F) << "the extended keys are ignored";
    EXPECT_EQ(machine.read_port(0xFEFE) & 0x1F, 0x1E);
    m->nextreg_write(0x68, 0x00);
    EXPECT_EQ(machine.read_port(0xF7FE) & 0x1F, 0x0F);
}

// NextREG 0xB0 and 0xB1 show the extra keys held, one bit a key.
TEST(NextMachineOps, NextRegsB0AndB1ShowTheExtraKeysHeld) {
    namespace key = extended_key;
    struct Case {
        uint16_t held;
        uint8_t b0, b1;
    };
    // Each key is held alone, so two swapped bits would show, then none and all. The empty case
    // runs on the same machine after Extend, so it also proves that a new set replaces the old
    // one.
    const Case cases[] = {
        {key::Semicolon, 0x80, 0}, {key::Quote, 0x40, 0},    {key::Comma, 0x20, 0},     {key::Period, 0x10, 0},
        {key::Up, 0x08, 0},        {key::Down, 0x04, 0},     {key::Left, 0x02, 0},      {key::Right, 0x01, 0},
        {key::Delete, 0, 0x80},    {key::Edit, 0, 0x40},     {key::Break, 0, 0x20},     {key::InvVideo, 0, 0x10},
        {key::TrueVideo, 0, 0x08}, {key::Graph, 0, 0x04},    {key::CapsLock, 0, 0x02},  {key::Extend, 0, 0x01},
        {0, 0, 0},                 {0xFFFF, 0xFF, 0xFF},
    };
    auto m = bare();
    for (const Case& c : cases) {
        static_cast<Machine&>(*m).set_extended_key_bits(c.held);
        EXPECT_EQ(m->nextreg_read(0xB0), c.b0) << std::hex << c.held;
        EXPECT_EQ(m->nextreg_read(0xB1), c.b1) << std::hex << c.held;
    }
}

TEST(NextMachineOps, JoystickModesGoIntoNextRegFive) {
    auto m = bare();
    m->map.nextreg.regs[0x05] = 0x05;
    m->set_next_joystick_modes(5, 2);  // MD 1 and Kempston 2
    // Each mode is split: its low two bits go to bits 7:6 for the first stick and 5:4 for the
    // second, its bit 2 to bit 3 or bit 1. Mode 5 gives 0x40 and 0x08, mode 2 gives 0x20, and the
    // 0x05 already there is kept.
    EXPECT_EQ(m->map.nextreg.regs[0x05], 0x40 | 0x08 | 0x20 | 0x05);
    EXPECT_EQ(m->nr_05_joy0, 5);
    EXPECT_EQ(m->nr_05_joy1, 2);
    m->nr_03_machine_timing = 4;
    m->set_next_joystick_modes(0, 0);
    EXPECT_EQ(m->map.nextreg.regs[0x05], 0x01) << "no 60 Hz in the 320-line timing";
}

TEST(NextMachineOps, WriteBankAtTakesWhatFitsInThePage) {
    auto m = bare(Board::Ks1);
    // A page has 8192 bytes, so from offset 8000 just 192 fit and 200 are refused as a whole, not
    // cut. The later check of page 4's first byte shows that a write filling page 3 to its end
    // does not spill over.
    const std::vector<uint8_t> bytes(200, 0xA5);
    EXPECT_EQ(m->write_bank_at(3, 8000, bytes).error().to_string(), "200 bytes at offset 8000 run past the 8 KiB page 3");
    EXPECT_EQ(m->map.ram[next::kSramBase + 3 * 0x2000 + 8000], 0x00) << "nothing written";
    EXPECT_TRUE(m->write_bank_at(3, 8000, std::span(bytes).first(192)));
    EXPECT_EQ(m->map.ram[next::kSramBase + 3 * 0x2000 + 8191], 0xA5);
    EXPECT_EQ(m->map.ram[next::kSramBase + 4 * 0x2000], 0x00);
    EXPECT_EQ(m->write_bank_at(3, 0, {}).error().to_string(), "no bytes to write");
    EXPECT_TRUE(m->write_bank_at(95, 0, bytes)) << "the last SRAM page of 1 MB";
    EXPECT_EQ(m->write_bank_at(96, 0, bytes).error().to_string(), "page 96 is past the 96 RAM pages of this board");
}

// The picture's shown rows for the video mode of the frame that ended: the 60 Hz flag,
// the scandoubler, the timing and the output.
TEST(NextPresentedFrame, RowsFollowTheVideoModeOfTheLastFrame) {
    struct Case {
        uint8_t nr03, nr05;
        VideoOutput output;
        uint32_t first, rows;
    };
    // At 60 Hz, scan-doubled VGA loses seven rows at the top (7 + 249 = 256) and HDMI eight at
    // either end (8 + 240 + 8 = 256). The last case asks for 60 Hz in the 320-line timing and
    // still shows all 256 rows.
    const Case cases[] = {
        {0x90, 0x05, VideoOutput::Vga, 7, 249},  {0x90, 0x04, VideoOutput::Vga, 0, 256},
        {0x90, 0x01, VideoOutput::Vga, 0, 256},  {0x90, 0x04, VideoOutput::Hdmi, 8, 240},
        {0x90, 0x01, VideoOutput::Hdmi, 0, 256}, {0xC0, 0x05, VideoOutput::Vga, 0, 256},
    };
    for (const Case& c : cases) {
        auto m = boot_next({c.nr03, c.nr05});
        m->set_video_output(c.output);
        run_to_program(*m);
        m->step();  // the timing is chosen
        finish_frame(*m);  // and takes effect at its end
        finish_frame(*m);
        ASSERT_EQ(m->presented.timing, c.nr03 >> 4 & 7);
        EXPECT_EQ(m->visible_frame_size(), (FrameSize{640, c.rows})) << std::hex << int(c.nr03) << " " << int(c.nr05);
        std::vector<uint8_t> shown;
        m->copy_presented_frame(shown);
        // A row is 640 pixels of three bytes, 1920 in all, so the first shown row starts at first
        // * 1920 in the full picture.
        ASSERT_EQ(shown.size(), size_t(c.rows) * 1920);
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), m->picture.begin() + c.first * 1920));
    }
}

TEST(NextPresentedFrame, ScanlinesDarkenTheOddRowsOfAPictureNotScanDoubled) {
    auto m = bare();
    m->nextreg_write(0x09, 0x02);
    m->nextreg_write(0x05, 0x00);  // scandoubler off
    finish_frame(*m);
    // The pattern goes in after the frame has ended, and no step follows before the copy, so
    // rendering cannot overwrite it.
    for (size_t i = 0; i < m->picture.size(); ++i) m->picture[i] = uint8_t(i);
    std::vector<uint8_t> shown;
    m->copy_presented_frame(shown);
    ASSERT_EQ(shown.size(), m->picture.size());
    // Halves the byte, then ORs in 36 times its top three bits less one, not below zero. For 0x80
    // the top bits are 4, so 3 * 36 = 0x6C, which already covers the halved 0x40.
    const auto darkened = [](uint8_t b) {
        const int c = std::max(((b >> 5) & 7) - 1, 0);
        return uint8_t(((b >> 1) & 0x7F) | ((36 * c) & 0xFF));
    };
    EXPECT_EQ(darkened(0xFF), 0xFF);
    EXPECT_EQ(darkened(0x80), 0x6C);
    // The first and last pairs of rows cover both parities at the picture's edges. A stride of 97
    // is one more than a multiple of three, so the samples rotate through a pixel's three colour
    // bytes.
    for (size_t row : {0u, 1u, 254u, 255u})
        for (size_t i = row * 1920; i < (row + 1) * 1920; i += 97)
            EXPECT_EQ(shown[i], row & 1 ? darkened(m->picture[i]) : m->picture[i]) << row << " " << i;
    EXPECT_EQ(m->visible_top_offset(), 0);

    // Scan-doubled, the level is the top offset instead.
    m->nextreg_write(0x05, 0x01);
    finish_frame(*m);
    shown.clear();
    m->copy_presented_frame(shown);
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), m->picture.begin()));
    EXPECT_EQ(m->visible_top_offset(), 2);
}

TEST(NextPresentedFrame, PicturesForTheDebuggerLeaveTheMachinesPictureAsItWas) {
    auto m = bare();
    m->border = 2;
    finish_frame(*m);
    for (int i = 0; i < 2000; ++i) m->step();  // mid-frame, part of the picture rendered
    m->catch_up();
    // Bounds on rendered_to make sure the picture is only partly drawn. A debugger image that
    // rendered the rest into the machine's own buffer, or left its layers switched off, would then
    // be caught below.
    const std::vector<uint8_t> before = m->picture;
    const uint32_t rendered = m->compositor.rendered_to;
    ASSERT_GT(rendered, 0u);
    ASSERT_LT(rendered, 256u);

    LayerToggles none;
    none.ula = none.lores = none.tilemap = none.layer2 = none.sprites = false;
    const FrameImage hidden = m->frame_image_with_layers(none);
    const FrameImage whole = m->frame_image();
    EXPECT_EQ(hidden.width, 640u);
    EXPECT_EQ(hidden.height, 256u);
    EXPECT_NE(hidden.rgb, whole.rgb) << "the border is the ULA's";
    EXPECT_EQ(m->picture, before);
    EXPECT_EQ(m->compositor.rendered_to, rendered);
    EXPECT_TRUE(m->compositor.layers.ula);
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
