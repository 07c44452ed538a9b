#include <gtest/gtest.h>

#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;

TEST(NextRegFile, TheLineCounterWrapsWithNextRegSixtyFour) {
    auto m = bare();
    const spectrum::VideoTiming& t = m->ula.timing;
    m->ula.hc = uint16_t(t.min_hactive);
    for (uint16_t vc : {uint16_t(0), uint16_t(100), t.vc_max}) {
        m->ula.vc = vc;
        m->nextreg_write(0x64, 0);
        const uint16_t plain = uint16_t(m->nr(0x1E) << 8 | m->nr(0x1F));
        m->nextreg_write(0x64, uint8_t(t.vc_max & 0xFF));
        const uint16_t offset = uint16_t(m->nr(0x1E) << 8 | m->nr(0x1F));
        // 0x64 holds only 8 bits of vc_max (310): the offset is vc_max mod 256.
        EXPECT_EQ(offset, (plain + (t.vc_max & 0xFF)) % (t.vc_max + 1)) << vc;
    }
    // Early in a line the counter still shows the line before.
    m->nextreg_write(0x64, 0);
    m->ula.vc = 100, m->ula.hc = uint16_t(t.min_hactive - 13);
    const uint16_t early = m->active_video_line();
    m->ula.hc = uint16_t(t.min_hactive - 12);
    EXPECT_EQ(m->active_video_line(), (early + 1) % (t.vc_max + 1));
    m->ula.vc = 0, m->ula.hc = 0;
    EXPECT_EQ(m->active_video_line(), (t.vc_max + 1 - 64 + t.vc_max) % (t.vc_max + 1)) << "before line 0: vc_max";
}

TEST(NextRegFile, TheLineInterruptIsActiveFromItsColumnToTheEndOfTheLineBeforeTheTarget) {
    auto m = bare();
    m->nextreg_write(0x22, 0x02);
    m->nextreg_write(0x23, 50);
    const spectrum::VideoTiming& t = m->ula.timing;
    const uint16_t from = uint16_t(t.min_hactive + 243);
    m->ula.hc = from;
    uint16_t line = 0;
    for (uint16_t vc = 0; vc <= t.vc_max; ++vc) {
        m->ula.vc = vc;
        if (m->active_video_line() == 49) line = vc;
    }
    struct Case {
        uint16_t vc, hc;
        bool active;
    };
    const Case cases[] = {
        {line, uint16_t(from - 1), false}, {line, from, true}, {line, t.hc_max, true},
        {uint16_t(line + 1), 0, false},    {uint16_t(line - 1), from, false},
    };
    for (const Case& c : cases) {
        m->ula.vc = c.vc, m->ula.hc = c.hc;
        EXPECT_EQ(bool(m->nr(0x20) & 0x80), c.active) << c.vc << " " << c.hc;
        EXPECT_EQ(bool(m->nr(0xC8) & 0x02), c.active) << c.vc << " " << c.hc;
    }
    m->ula.vc = line, m->ula.hc = from;
    m->nextreg_write(0xC4, 0x01);  // the line interrupt off, the ULA one on
    EXPECT_EQ(m->nr(0xC8), 0x00);
    EXPECT_EQ(m->nr(0x22) & 0x06, 0x00);
    m->ula.vc = t.int_vc, m->ula.hc = t.int_hc;
    EXPECT_EQ(m->nr(0xC8), 0x01);
    EXPECT_EQ(m->nr(0x20), 0x40);
    m->nextreg_write(0x22, 0x04);  // the ULA interrupt disabled
    EXPECT_EQ(m->nr(0xC8), 0x00);
    EXPECT_EQ(m->nr(0xC4), 0x00);
}

TEST(NextRegFile, SideEffectsOfTheMachineRegisters) {
    auto m = bare();
    // 0x03: the timing under the user lock, the type and configuration mode.
    m->nextreg_write(0x03, 0x88);  // sets the lock only
    EXPECT_TRUE(m->nr_03_user_dt_lock);
    EXPECT_EQ(m->nr_03_machine_timing, 3);
    m->nextreg_write(0x03, 0x90);
    EXPECT_EQ(m->nr_03_machine_timing, 3) << "locked";
    m->nextreg_write(0x03, 0x98);  // toggles the lock off, the timing stays
    EXPECT_FALSE(m->nr_03_user_dt_lock);
    EXPECT_EQ(m->nr_03_machine_timing, 3);
    m->nextreg_write(0x03, 0x00);
    EXPECT_TRUE(m->map.nr_03_config_mode) << "0x00 changes neither mode nor type";
    EXPECT_EQ(m->nr_03_machine_type, 3);
    m->nextreg_write(0x03, 0x02);
    EXPECT_FALSE(m->map.nr_03_config_mode);
    EXPECT_EQ(m->nr_03_machine_type, 2);
    m->nextreg_write(0x03, 0x04);
    EXPECT_EQ(m->nr_03_machine_type, 2) << "outside configuration mode the type stays";
    m->nextreg_write(0x03, 0x07);
    EXPECT_TRUE(m->map.nr_03_config_mode);
    m->nextreg_write(0x03, 0x01);
    EXPECT_FALSE(m->map.nr_03_config_mode);
    EXPECT_EQ(m->nr(0x03), 0x31);

    // 0x11 outside configuration mode keeps the old mode and asks for no reset.
    m->nextreg_write(0x11, 0x03);
    EXPECT_EQ(m->nr(0x11), 0x00);
    EXPECT_EQ(m->reset_request, 0);
    EXPECT_FALSE(m->timing_change_pending);
    // 0x0A outside configuration mode takes what is written, the Multiface type too.
    m->nextreg_write(0x0A, 0xD9);
    EXPECT_EQ(m->nr(0x0A), 0xD9);
    EXPECT_EQ(m->multiface.mode, 3);
    // 0x10 with bit 7 boots from the flash outside configuration mode, slot unchanged.
    m->nextreg_write(0x10, 0x85);
    EXPECT_EQ(m->flash_boot_request(), 1);

    m->nextreg_write(0x03, 0x07);
    m->map.nextreg.regs[0x11] = 0x02;
    m->nextreg_write(0x11, 0x07);
    EXPECT_EQ(m->map.nextreg.regs[0x11], 0x00);
    EXPECT_TRUE(m->timing_change_pending);
    EXPECT_EQ(m->reset_request, 2) << "a hard reset";
    m->reset_request = 0, m->timing_change_pending = false;
    m->nextreg_write(0x11, 0x07);
    EXPECT_EQ(m->reset_request, 0) << "the same mode";
    // 0x0A in configuration mode: with bit 2 clear, bit 5 keeps its value and bit 2
    // stays 0; with bit 2 set, stored as written.
    m->map.nextreg.regs[0x0A] = 0x20;
    m->nextreg_write(0x0A, 0x9B);
    EXPECT_EQ(m->map.nextreg.regs[0x0A], 0xBB);
    EXPECT_EQ(m->multiface.mode, 2);
    m->nextreg_write(0x0A, 0x44);
    EXPECT_EQ(m->map.nextreg.regs[0x0A], 0x44);
    EXPECT_EQ(m->multiface.mode, 1);
    EXPECT_EQ(m->nr(0x0A), 0x44);

    // 0xC0: the vector bases of IM2 and the CTC.
    m->nextreg_write(0xC0, 0xA1);
    EXPECT_EQ(m->im2_vector_base, 0xA0);
    EXPECT_EQ(m->ctc.vector_base, 0xA0);
    m->stackless_retn_pending = true;
    m->nextreg_write(0xC0, 0xA0);
    EXPECT_EQ(m->im2_vector_base, 0xFF);
    EXPECT_EQ(m->ctc.vector_base, 0xF8);
    EXPECT_FALSE(m->stackless_retn_pending);
    EXPECT_EQ(m->nr(0xC0), 0xA0) << "bits 2:1 the CPU's interrupt mode, 0";

    // 0x02: NMIs by NextREG 0x06 and the clearing of their flags.
    m->map.nextreg.regs[0x06] = 0x08;
    m->iotrap_cause = 3, m->nr02_gen_mf_nmi = true;
    EXPECT_EQ(m->nr(0x02) & 0x18, 0x18);
    m->nextreg_write(0x02, 0x0C);
    EXPECT_EQ(m->nmi_pending, 2) << "only the Multiface NMI is enabled";
    EXPECT_EQ(m->iotrap_cause, 0);
    EXPECT_TRUE(m->nr02_gen_mf_nmi);
    m->nextreg_write(0x02, 0x00);
    EXPECT_FALSE(m->nr02_gen_mf_nmi);

    // The DAC NextREGs need NextREG 0x08 bit 3.
    m->nextreg_write(0x2D, 0x11);
    EXPECT_EQ(m->dac.levels, (std::array<uint8_t, 4>{0x80, 0x80, 0x80, 0x80}));
    m->nextreg_write(0x08, 0x0A);
    m->nextreg_write(0x2D, 0x11);
    m->nextreg_write(0x2C, 0x22);
    m->nextreg_write(0x2E, 0x33);
    EXPECT_EQ(m->dac.levels, (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x11}));
    EXPECT_TRUE(m->turbosound_en);
}

TEST(NextRegFile, SideEffectsOfTheVideoPagingAndCopperRegisters) {
    auto m = bare();
    // 0x62 with the current mode keeps the program counter and the pending WAIT.
    m->copper.exec_addr = 0x123, m->copper.dout_pending = true;
    m->nextreg_write(0x62, 0x02);
    EXPECT_EQ(m->copper.exec_addr, 0x123);
    EXPECT_TRUE(m->copper.dout_pending);
    EXPECT_EQ(m->copper.write_addr, 0x200);
    m->nextreg_write(0x61, 0xFF);
    m->nextreg_write(0x60, 0xAA);
    EXPECT_EQ(m->copper.ram[0x2FF], 0xAA);
    m->nextreg_write(0x62, 0x40);
    EXPECT_EQ(m->copper.exec_addr, 0);
    EXPECT_FALSE(m->copper.dout_pending);
    m->nextreg_write(0x63, 0x11);
    m->nextreg_write(0x63, 0x22);
    EXPECT_EQ(m->copper.ram[0], 0x11);
    EXPECT_EQ(m->copper.ram[1], 0x22);
    EXPECT_EQ(m->nr(0x62), 0x40);
    EXPECT_EQ(m->nr(0x61), 0x02);

    // 0x50-0x57 with the page they hold already queue no paging event.
    m->set_io_watch(hook::on_paging, 0, {});
    m->nextreg_write(0x54, 0x04);
    EXPECT_TRUE(m->take_io_events().empty());
    m->nextreg_write(0x54, 0x05);
    EXPECT_EQ(m->take_io_events().size(), 1u);

    // 0x69 and 0x8E against the paging state they show.
    m->nextreg_write(0x69, 0xC5);
    EXPECT_TRUE(m->layer2.enabled);
    EXPECT_TRUE(m->map.paging.shadow_screen);
    EXPECT_EQ(m->port_ff, 0x05);
    EXPECT_EQ(m->nr(0x69), 0xC5);
    m->nextreg_write(0x8E, 0xD8);  // bank 13 at the top
    EXPECT_EQ(m->map.slots[6], 26);
    EXPECT_EQ(m->nr(0x8E), 0xD8);

    // The clip windows of the layers follow their NextREGs.
    for (uint8_t v : {1, 2, 3, 4}) m->nextreg_write(0x1A, v);
    EXPECT_EQ(m->ula_clip.y2, 4);
    m->nextreg_write(0x1B, 9);
    m->nextreg_write(0x1C, 0x08);
    m->nextreg_write(0x1B, 10);
    EXPECT_EQ(m->tilemap.clip.x1, 10);

    // Palettes through the NextREGs: a lone 0x44 byte is dropped by 0x40, 0x41 or 0x43.
    struct Drop {
        uint8_t reg, value;
    };
    for (const Drop d : {Drop{0x40, 0x20}, Drop{0x41, 0x00}, Drop{0x43, 0x00}}) {
        m->nextreg_write(0x43, 0x00);
        m->nextreg_write(0x40, 0x20);
        m->nextreg_write(0x44, 0xFF);
        m->nextreg_write(d.reg, d.value);
        if (d.reg != 0x40) m->nextreg_write(0x40, 0x20);
        const uint16_t before = m->palettes.entry(0, 0x20);
        m->nextreg_write(0x44, 0x12);  // a first byte again
        EXPECT_EQ(m->palettes.entry(0, 0x20), before) << std::hex << int(d.reg);
        m->nextreg_write(0x44, 0xC1);
        EXPECT_EQ(m->palettes.entry(0, 0x20), 0x625) << std::hex << int(d.reg);
    }
    EXPECT_EQ(m->nr(0x28), 0x12);
    m->nextreg_write(0x40, 0x20);
    EXPECT_EQ(m->nr(0x41), 0x12);
    EXPECT_EQ(m->nr(0x44), 0xC1);
    m->nextreg_write(0x41, 0xFF);
    m->nextreg_write(0x40, 0x20);
    EXPECT_EQ(m->nr(0x41), 0xFF);
    EXPECT_EQ(m->nr(0x44), 0x01);
    m->nextreg_write(0x43, 0xD6);
    EXPECT_EQ(m->palettes.palette_write_sel, 5);
    EXPECT_FALSE(m->palettes.palette_autoinc);
    EXPECT_TRUE(m->palettes.palette_sel && m->palettes.ula_palette_sel && !m->palettes.sprite_palette_sel);

    // The sprite attribute NextREGs: 0x34 selects, 0x75-0x79 write and move on.
    m->nextreg_write(0x34, 0x03);
    m->nextreg_write(0x35, 0x11);
    m->nextreg_write(0x79, 0x22);
    EXPECT_EQ(m->sprites.attr[3 * 8 + 0], 0x11);
    EXPECT_EQ(m->sprites.attr[3 * 8 + 4], 0x22);
    EXPECT_EQ(m->nr(0x34), 0x04);
}

// After any NextREG write the CPU's page view, settled again only when the write left it
// dirty (as the NEXTREG instruction does), reads and writes what the map's exact path
// does: every register, from states with and without an overlay in force.
TEST(NextRegFile, EveryRegisterWriteLeavesThePageViewExact) {
    for (const uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x5A)}) {
        auto m = bare(Board::Ks1);
        next::MemoryMap& map = m->map;
        for (size_t i = 0; i < map.ram.size(); ++i) map.ram[i] = uint8_t(i * 7 ^ i >> 13);
        for (uint32_t r = 0; r < 0x100; ++r) {
            // Odd registers start from Layer 2's mapping of the whole lower 48K, even ones
            // from whatever the writes so far left.
            if (r & 1) map.layer2.map_rd_en = map.layer2.map_wr_en = true, map.layer2.segment = 3;
            map.refresh_overlay_flag();
            (void)map.read(0x0000);
            m->nextreg_write(uint8_t(r), v);
            if (map.view_dirty) map.refresh_overlay_flag();
            for (uint32_t a = 0x0011; a < 0x10000; a += 0x0FF1) {
                const uint8_t expected = map.peek(uint16_t(a));
                ASSERT_EQ(map.read(uint16_t(a)), expected) << "NextREG " << r << " = " << int(v) << ", read at " << a;
            }
            for (uint32_t a = 0x0022; a < 0x10000; a += 0x1FE3) {
                const std::optional<uint32_t> at = map.write_target(uint16_t(a));
                const uint8_t before = at ? map.ram[*at] : 0;
                map.write(uint16_t(a), uint8_t(before + 1));
                if (at) {
                    ASSERT_EQ(map.ram[*at], uint8_t(before + 1)) << "NextREG " << r << " = " << int(v) << ", write at " << a;
                }
            }
        }
    }
}

// The cycle a NEXTREG has left after its write takes the speed and contention the write
// set: from contended memory at 28 MHz, NEXTREG 0x07,0 has its last cycle contended
// whenever the beam is in a contended part of a line; NEXTREG 0x4A (no speed) never does.
TEST(NextRegFile, TheCycleAfterASpeedWriteIsContendedAsTheWriteLeftIt) {
    for (const uint8_t reg : {uint8_t(0x07), uint8_t(0x4A)}) {
        auto m = boot_next({0x90, 0x00, 0x03});
        m->set_mem_wait(false);
        run_to_program(*m);
        // 0x4000: NEXTREG reg,0; NEXTREG 0x07,3; JR 0x4000
        m->write_memory(0x4000, std::vector<uint8_t>{0xED, 0x91, reg, 0x00, 0xED, 0x91, 0x07, 0x03, 0x18, 0xF6});
        m->cpu.registers.pc = 0x4000;
        uint32_t fast_steps = 0, contended = 0;
        for (int n = 0; n < 200'000; ++n) {
            const bool fast = m->pc() == 0x4000 && m->speed_multiplier == 8;
            const uint32_t before = m->contention_t_states;
            m->step();
            fast_steps += fast;
            contended += fast && m->contention_t_states != before;
        }
        ASSERT_GT(fast_steps, 1000u);
        if (reg == 0x07) EXPECT_GT(contended, fast_steps / 20) << "of " << fast_steps;
        else EXPECT_EQ(contended, 0u);
    }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
