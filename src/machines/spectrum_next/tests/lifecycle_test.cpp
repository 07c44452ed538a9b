/*
 * Checks what the machine's reset call does to the whole machine, and how SD cards are attached to
 * it. The first tests push a machine away from its reset state, reset it and compare single
 * fields, so each table row says whether a field is put back or kept. Button presses come in
 * through the same call with other kinds, and the NextREGs set beforehand decide whether a press
 * takes effect. The SD test is one long sequence: its later steps rely on the cards, the file lock
 * and the image bytes that earlier steps left behind.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>

#include "base/log.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;
using test_support::TempFolder;

// A machine with something out of its reset state in every part the resets treat.
std::unique_ptr<SpectrumNext> disturbed() {
    // The board matters to the table below: a hard reset on this one puts 2 into NextREG 0x0F.
    auto m = bare(Board::Ks2);
    next::NextRegs& nr = m->map.nextreg;
    // These are direct stores, not nextreg_write calls, so the values stand as given without the
    // effects a write through the machine would have.
    nr.regs[0x11] = 0x05, nr.regs[0x05] = 0xFF, nr.regs[0x50] = 0x20, nr.regs[0x07] = 0x03, nr.regs[0x14] = 0x11;
    // 0x85 = 0x7F has bit 7 clear, which is what makes a soft reset leave 0x82-0x85 alone. That is
    // why 0x83 stays 0x00 after the soft reset and becomes 0xFF after the hard one.
    nr.regs[0x7F] = 0x12, nr.regs[0x86] = 0x00, nr.regs[0x83] = 0x00, nr.regs[0x85] = 0x7F;
    nr.reset_type = 0x04;
    m->map.reset_slots();
    m->map.nr_03_config_mode = false;
    // Zero differs from the board's 2, so the table can tell a register that was written from one
    // that was kept.
    nr.regs[0x0F] = 0;
    m->nr_03_machine_timing = 1;
    // An optional: the hard reset empties it, which the table reads as 0xFF through value_or,
    // while the soft reset keeps the 2.
    m->flash_boot = 2;
    m->map.divmmc.conmem = m->map.divmmc.mapram = true;
    m->multiface.invisible = false;
    m->multiface.mode = 2;
    m->ctc.channel[1].down = 9;
    m->ctc.channel[2].int_in_service = true;
    m->im2.device[11].state = next::Im2State::Isr;
    // The mask bit belongs to device 11 above. The table adds state and mask into one number, so
    // its 0 needs both to be cleared.
    m->im2.active_mask = 1u << 11;
    m->divmmc.retn_seen_ed = m->multiface.retn_seen_ed = true;
    m->copper.write_addr = 7;
    m->sprites.mirror_index = 2;
    m->tilemap.map_base = 0x10;
    m->dac.levels[2] = 0x10;
    m->spi.spi_select(0x7F);
    // The byte is clocked in while the flash is still selected, so command 0x06 (write enable) is
    // left unfinished. The reset puts the select lines back to 0xFF, and that deselection
    // completes the command: write_enabled ends up set and no clocked bits remain.
    m->spi.spi_exchange(0x06);
    m->cpu.registers.pc = 0x8123;
    m->cpu.registers.bc = 0x1234;
    // The table checks the sum of these three, 6 here, which has to come down to 0.
    m->cpu.cycle_t_states = 3, m->cpu.cycle_waits = 2, m->cpu.wait_states = 1;
    // The raster stands at 5 * 456 + 100 = 2380 pixel clocks into the frame, with 456 to a line.
    // Both resets move it on by 256, so hc ends at 356 on the same line and last_advance_from
    // holds the 2380 it started from.
    m->ula.hc = 100, m->ula.vc = 5, m->ula.frame_complete = true;
    m->copper_last_vc = 5;
    return m;
}

TEST(NextLifecycle, HardAndSoftResetsTouchWhatTheyOwn) {
    // Two machines are built, because a second reset on the same one would start from what the
    // first had already put back.
    auto hard = disturbed();
    hard->reset(ResetKind::Hard);
    auto soft = disturbed();
    soft->reset(ResetKind::Soft);
    struct Row {
        const char* what;
        // A plain function pointer is enough, since the lambdas in the table capture nothing. Each
        // returns int so that registers, flags and enums fit one column.
        int (*get)(const SpectrumNext&);
        int after_hard, after_soft;
    };
    const Row rows[] = {
        {"PC", [](const SpectrumNext& m) { return int(m.cpu.registers.pc); }, 0, 0},
        {"BC kept", [](const SpectrumNext& m) { return int(m.cpu.registers.bc); }, 0x1234, 0x1234},
        {"NextREG 0x11 kept", [](const SpectrumNext& m) { return int(m.map.nextreg.regs[0x11]); }, 5, 5},
        {"NextREG 0x05", [](const SpectrumNext& m) { return int(m.map.nextreg.regs[0x05]); }, 0x05, 0xFF},
        {"NextREG 0x07", [](const SpectrumNext& m) { return int(m.map.nextreg.regs[0x07]); }, 0, 0},
        {"NextREG 0x7F", [](const SpectrumNext& m) { return int(m.map.nextreg.regs[0x7F]); }, 0xFF, 0xFF},
        // NextREG 0x89 bit 7 asks for 0x86-0x89 back at a soft reset; 0x85 without it keeps 0x82-0x85.
        {"NextREG 0x86", [](const SpectrumNext& m) { return int(m.map.nextreg.regs[0x86]); }, 0xFF, 0xFF},
        {"NextREG 0x83", [](const SpectrumNext& m) { return int(m.map.nextreg.regs[0x83]); }, 0xFF, 0x00},
        {"NextREG 0x14", [](const SpectrumNext& m) { return int(m.map.nextreg.regs[0x14]); }, 0xE3, 0x11},
        {"NextREG 0x0F from the board", [](const SpectrumNext& m) { return int(m.map.nextreg.regs[0x0F]); }, 2, 0},
        {"NextREG 0x50", [](const SpectrumNext& m) { return int(m.map.nextreg.regs[0x50]); }, 0xFF, 0xFF},
        {"reset type", [](const SpectrumNext& m) { return int(m.map.nextreg.reset_type); }, 4, 2},
        {"configuration mode", [](const SpectrumNext& m) { return int(m.map.nr_03_config_mode); }, 1, 0},
        {"machine timing", [](const SpectrumNext& m) { return int(m.nr_03_machine_timing); }, 3, 1},
        {"flash boot", [](const SpectrumNext& m) { return int(m.flash_boot.value_or(0xFF)); }, 0xFF, 2},
        {"divMMC mapram", [](const SpectrumNext& m) { return int(m.map.divmmc.mapram); }, 0, 0},
        {"Multiface invisible", [](const SpectrumNext& m) { return int(m.multiface.invisible); }, 1, 1},
        // The mode follows NextREG 0x0A, which only the hard reset sets back.
        {"Multiface mode", [](const SpectrumNext& m) { return int(m.multiface.mode); }, 0, 2},
        {"CTC counter", [](const SpectrumNext& m) { return int(m.ctc.channel[1].down); }, 0, 0},
        {"CTC in service", [](const SpectrumNext& m) { return int(m.ctc.channel[2].int_in_service); }, 0, 0},
        {"IM2 chain", [](const SpectrumNext& m) { return int(m.im2.device[11].state) + m.im2.active_mask; }, 0, 0},
        {"RETN snoops", [](const SpectrumNext& m) { return int(m.divmmc.retn_seen_ed || m.multiface.retn_seen_ed); },
         0, 0},
        {"copper index", [](const SpectrumNext& m) { return int(m.copper.write_addr); }, 0, 0},
        {"sprite mirror index", [](const SpectrumNext& m) { return int(m.sprites.mirror_index); }, 7, 7},
        {"tilemap base", [](const SpectrumNext& m) { return int(m.tilemap.map_base); }, 0x2C, 0x2C},
        {"DAC", [](const SpectrumNext& m) { return int(m.dac.levels[2]); }, 0x80, 0x80},
        {"SPI select", [](const SpectrumNext& m) { return int(m.spi.cs); }, 0xFF, 0xFF},
        {"flash command dropped", [](const SpectrumNext& m) { return int(m.spi.flash.clocked); }, 0, 0},
        {"the unfinished 0x06 is carried out", [](const SpectrumNext& m) { return int(m.spi.flash.write_enabled); }, 1, 1},
        {"CPU counters", [](const SpectrumNext& m) { return int(m.cpu.cycle_t_states + m.cpu.cycle_waits + m.cpu.wait_states); },
         0, 0},
        {"raster 256 pixel clocks on", [](const SpectrumNext& m) { return int(m.ula.hc); }, 356, 356},
        {"raster line", [](const SpectrumNext& m) { return int(m.ula.vc); }, 5, 5},
        {"last advance from", [](const SpectrumNext& m) { return int(m.ula.last_advance_from); }, 5 * 456 + 100,
         5 * 456 + 100},
        {"frame complete", [](const SpectrumNext& m) { return int(m.ula.frame_complete); }, 0, 0},
        {"copper's last line", [](const SpectrumNext& m) { return int(m.copper_last_vc); }, 0xFFFF, 0xFFFF},
    };
    // The failure text names the reset and the row, as the comparison itself shows just two
    // numbers.
    for (const Row& r : rows) {
        EXPECT_EQ(r.get(*hard), r.after_hard) << "hard: " << r.what;
        EXPECT_EQ(r.get(*soft), r.after_soft) << "soft: " << r.what;
    }
}

TEST(NextLifecycle, AResetAtTheFramesEndWrapsTheRaster) {
    for (const ResetKind kind : {ResetKind::Hard, ResetKind::Soft}) {
        auto m = bare();
        m->ula.hc = 300, m->ula.vc = 310;
        // Taken before the reset, as the test is about the counter's step and not its starting
        // value.
        const uint32_t frame = m->ula.frame;
        m->reset(kind);
        EXPECT_EQ(m->ula.hc, 100) << int(kind);
        EXPECT_EQ(m->ula.vc, 0) << int(kind);
        EXPECT_EQ(m->ula.frame, frame + 1) << int(kind);
        // In the table test the same move stays inside the frame and the flag ends up clear; here
        // it crosses the end, so the flag must be set.
        EXPECT_TRUE(m->ula.frame_complete) << int(kind);
    }
}

// The level is the machine's own only once something set it: the firmware writing the
// level the reset left changes nothing, a program's other level, the button and the user
// do, and a hard reset gives the choice back to the user's setting.
TEST(NextLifecycle, TheScanlineLevelIsTheMachinesOnceSetAndUntilAHardReset) {
    auto m = bare();
    EXPECT_EQ(m->scanline_level(), std::nullopt);
    m->nextreg_write(0x09, 0x04);  // the scanline bits as they were, HDMI sound off
    EXPECT_EQ(m->scanline_level(), std::nullopt);
    // The level is the low two bits: 0x06 gives 2, and 0x05 below gives 1. Bit 2 is the sound bit
    // and stays set in both, so it has no part in the change.
    m->nextreg_write(0x09, 0x06);
    EXPECT_EQ(m->scanline_level(), 2);
    m->nextreg_write(0x09, 0x05);
    EXPECT_EQ(m->scanline_level(), 1);
    m->reset(ResetKind::Hard);
    EXPECT_EQ(m->scanline_level(), std::nullopt);
    // The step starts from the register's level after the hard reset, 0, and makes it 1. From here
    // the machine owns the level again, and a soft reset does not take that away.
    m->reset(ResetKind::StepScanlines);
    EXPECT_EQ(m->scanline_level(), 1);
    m->reset(ResetKind::Soft);
    EXPECT_EQ(m->scanline_level(), 1);
    m->set_scanline_level(3);
    EXPECT_EQ(m->scanline_level(), 3);
    EXPECT_EQ(m->map.nextreg.regs[0x09] & 3, 3);
    // Stepping past 3 wraps to 0. That is a level the machine has set, which is not the same as
    // nullopt, where the user's setting applies.
    m->reset(ResetKind::StepScanlines);
    EXPECT_EQ(m->scanline_level(), 0);
}

TEST(NextLifecycle, ButtonsByKindAndTheirConditions) {
    struct Case {
        ResetKind kind;
        // The state before the press: NextREG 0x06 holds the enable bits of the buttons, 0x83 bit
        // 0 the divMMC, and the timing can rule out the 50/60 Hz toggle.
        uint8_t nr06, nr83, timing, nr05;
        // What the press must leave. The columns a button does not concern are checked too, so a
        // press that spills over into another register fails.
        uint8_t want_nr05, want_nmi, want_nr07, want_nr09;
    };
    // The bits of NextREG 0x06 that count here are 0x20 for 50/60 Hz, 0x80 for CPU speed, 0x08 for
    // the Multiface and 0x10 for the divMMC. The scanline step works with 0x06 at zero. The toggle
    // flips bit 2 of NextREG 0x05, so 0x00 becomes 0x04 and 0x04 becomes 0x00.
    const Case cases[] = {
        {ResetKind::Toggle5060, 0x20, 0xFF, 3, 0x00, 0x04, 0, 0, 0},
        {ResetKind::Toggle5060, 0x20, 0xFF, 3, 0x04, 0x00, 0, 0, 0},
        {ResetKind::Toggle5060, 0x20, 0xFF, 4, 0x00, 0x00, 0, 0, 0},  // timing 4 forces 50 Hz
        {ResetKind::Toggle5060, 0x00, 0xFF, 3, 0x00, 0x00, 0, 0, 0},
        {ResetKind::StepCpuSpeed, 0x80, 0xFF, 3, 0, 0, 0, 1, 0},
        {ResetKind::StepCpuSpeed, 0x00, 0xFF, 3, 0, 0, 0, 0, 0},
        {ResetKind::StepScanlines, 0x00, 0xFF, 3, 0, 0, 0, 0, 1},
        {ResetKind::MultifaceNmi, 0x08, 0xFF, 3, 0, 0, 2, 0, 0},
        {ResetKind::MultifaceNmi, 0x00, 0xFF, 3, 0, 0, 0, 0, 0},
        {ResetKind::DivMmcNmi, 0x10, 0xFF, 3, 0, 0, 1, 0, 0},
        {ResetKind::DivMmcNmi, 0x10, 0xFE, 3, 0, 0, 0, 0, 0},  // divMMC off
    };
    for (const Case& c : cases) {
        auto m = bare();
        auto& r = m->map.nextreg.regs;
        // Set on a fresh machine for each case, so an NMI left pending by one press cannot show up
        // in the next.
        r[0x06] = c.nr06, r[0x83] = c.nr83, r[0x05] = c.nr05, r[0x07] = 0, r[0x09] = 0;
        m->nr_03_machine_timing = c.timing;
        m->reset(c.kind);
        const std::string label = fmt::format("kind {} nr06 {:02X} timing {}", int(c.kind), c.nr06, c.timing);
        EXPECT_EQ(r[0x05], c.want_nr05) << label;
        EXPECT_EQ(m->nmi_pending, c.want_nmi) << label;
        EXPECT_EQ(r[0x07], c.want_nr07) << label;
        EXPECT_EQ(r[0x09], c.want_nr09) << label;
    }
    // The joystick modes come from NextREG 0x05 as it was before the toggle.
    auto m = bare();
    m->map.nextreg.regs[0x06] = 0x20;
    // Joystick 0 takes bit 3 and then bits 7-6, 1 and 10, giving 110. Joystick 1 takes bit 1 and
    // then bits 5-4, 1 and 01, giving 101.
    m->map.nextreg.regs[0x05] = 0b1001'1010;
    m->reset(ResetKind::Toggle5060);
    EXPECT_EQ(m->nr_05_joy0, 0b110);
    EXPECT_EQ(m->nr_05_joy1, 0b101);
}

TEST(NextLifecycle, SdSlotsTakeImagesFilesAndBytes) {
    TempFolder folder;
    // In place before the first attach, because the attach messages are looked up at the end of
    // the test.
    logging::CaptureSink log(logging::Level::Info);
    auto m = bare();
    const auto raw = folder.sized_file("card.img", 512 * 128);

    EXPECT_EQ(m->attach_sd_slot(2, raw, false, false).error().message(), "invalid SD slot 2 (must be 0 or 1)");
    ASSERT_TRUE(m->attach_sd_slot(0, raw, false, false));
    EXPECT_FALSE(m->spi.sd0->read_only);
    // The slot's own writable image again: the old card lets go of the lock first.
    ASSERT_TRUE(m->attach_sd_slot(0, raw, false, true)) << "re-attach";
    // The other slot asks for the same file while slot 0 holds it writable, so it is refused and
    // slot 1 stays empty.
    const auto taken = m->attach_sd_slot(1, raw, false, false);
    ASSERT_FALSE(taken);
    EXPECT_NE(taken.error().message().find("in use by SD slot 0"), std::string::npos) << taken.error().message();
    EXPECT_FALSE(m->spi.sd1);
    // An image the slot cannot take again leaves it the card it had: here the file now
    // reads as a damaged gzip image, in place.
    const auto overwrite_head = [&](const char* head) {
        // Opening for both in and out keeps the rest of the file, where out alone would truncate
        // it. The stream closes when the lambda returns, so the bytes are in the file before the
        // next attach reads it.
        std::fstream f(raw, std::ios::in | std::ios::out | std::ios::binary);
        f.write(head, 2);
    };
    // 0x1F 0x8B is the gzip signature; what follows it is no valid gzip stream.
    overwrite_head("\x1f\x8b");
    // Both policies must fail without costing the slot its card, so the loop checks after each
    // that the card is still there, writable and with its store.
    for (const bool need_writable : {true, false}) {
        EXPECT_FALSE(m->attach_sd_slot(0, raw, false, need_writable)) << need_writable;
        ASSERT_TRUE(m->spi.sd0) << "the old card stays";
        EXPECT_FALSE(m->spi.sd0->read_only);
        EXPECT_TRUE(m->spi.sd0->store);
    }
    overwrite_head("\0\0");

    // A compressed image can only be read.
    const auto gz = folder / "card.img.gz";
    gzFile f = gzopen(gz.c_str(), "wb");
    const std::vector<char> zeros(512 * 16, 0);
    gzwrite(f, zeros.data(), unsigned(zeros.size()));
    // The close writes out the rest of the compressed stream, so it has to come before the attach.
    gzclose(f);
    EXPECT_EQ(m->attach_sd_slot(1, gz, false, true).error().message(),
              "writable SD policy unavailable for " + gz.string());
    EXPECT_FALSE(m->spi.sd1);
    ASSERT_TRUE(m->attach_sd_slot(1, gz, false, false));
    EXPECT_TRUE(m->spi.sd1->read_only);
    const auto lines = log.messages(logging::Level::Info);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "attached SD slot 0 (read-write): " + raw.string()), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "attached SD slot 1 (read-only): " + gz.string()), lines.end());

    // 513 is one byte more than a sector. The path still being set shows that the card from the
    // .gz file is in the slot.
    EXPECT_EQ(m->insert_sd_bytes(1, std::vector<uint8_t>(513)).error().message(),
              "SD image must contain whole 512-byte sectors");
    EXPECT_TRUE(m->spi.sd1->path) << "a failed insert keeps the old card";
    // 1024 bytes make two sectors. A card made from bytes in memory is read-only here.
    ASSERT_TRUE(m->insert_sd_bytes(1, std::vector<uint8_t>(1024)));
    EXPECT_TRUE(m->spi.sd1->read_only);
    EXPECT_EQ(m->spi.sd1->store->sectors(), 2u);
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
