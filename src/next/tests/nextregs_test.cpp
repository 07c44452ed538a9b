/*
 * Checks the Next register file and its palettes by driving bare NextRegs and Palettes objects,
 * with no machine around them. The register tests either plant raw bytes in regs and read them
 * through nextreg_read_back, or send them through nextreg_store and inspect the side effects. The
 * palette test runs as one sequence on a single object, so the index, the auto-increment switch
 * and entries left by earlier steps feed the later expectations.
 */
#include "next/nextregs.hpp"

#include <gtest/gtest.h>

#include "next/palettes.hpp"

namespace korvale::next {
namespace {

TEST(NextRegs, ReadBackMasksByBoard) {
    struct Case {
        uint8_t reg, stored;
        Board board;
        uint8_t read;
    };
    // A read is not always a plain AND of the stored byte: 0xA2 returns 0x02 even from 0x00, and
    // 0xA0 turns 0x29 into 0x15, which has bits the stored byte lacks.
    const Case cases[] = {
        {0xF8, 0xFF, Board::Ks1, 0x00},      {0xF8, 0xFF, Board::Ks1TwoMb, 0x00}, {0xF8, 0xFF, Board::Ks2, 0x7F},
        {0xF8, 0xFF, Board::Ks3, 0x7F},      {0xF0, 0x5A, Board::Ks1, 0x00},      {0xF0, 0x5A, Board::Ks3, 0x5A},
        {0xF9, 0x5A, Board::Ks1, 0x00},      {0xFA, 0x5A, Board::Ks2, 0x5A},      {0x0A, 0xFF, Board::Ks3, 0xFF},
        {0x0B, 0xFF, Board::Ks3, 0xB1},      {0x11, 0xFF, Board::Ks3, 0x07},      {0x2F, 0xFF, Board::Ks3, 0x03},
        {0x4C, 0xFF, Board::Ks3, 0x0F},      {0x68, 0xFF, Board::Ks3, 0xFD},      {0x6A, 0xFF, Board::Ks3, 0x3F},
        {0x6E, 0xFF, Board::Ks3, 0xBF},      {0x70, 0xFF, Board::Ks3, 0x3F},      {0x71, 0xFF, Board::Ks3, 0x01},
        {0x85, 0xFF, Board::Ks3, 0x8F},      {0x89, 0x7F, Board::Ks3, 0x0F},      {0x8F, 0xFF, Board::Ks3, 0x03},
        {0xA0, 0x29, Board::Ks3, 0x15},      {0xA2, 0x00, Board::Ks3, 0x02},      {0xA2, 0xFF, Board::Ks3, 0xDF},
        {0xA8, 0xFF, Board::Ks3, 0x01},      {0x04, 0x33, Board::Ks3, 0x00},      {0x24, 0x33, Board::Ks3, 0x00},
        {0x35, 0x33, Board::Ks3, 0x00},      {0x3F, 0x33, Board::Ks3, 0x00},      {0xA9, 0x33, Board::Ks3, 0x00},
        {0x14, 0xE3, Board::Ks3, 0xE3},
    };
    for (const Case& c : cases) {
        NextRegs nr;
        nr.board = c.board;
        // Planting the byte directly skips whatever nextreg_store would do to it, so a mismatch
        // points at the read side.
        nr.regs[c.reg] = c.stored;
        EXPECT_EQ(nextreg_read_back(nr, c.reg), c.read) << std::hex << int(c.reg) << " board " << int(c.board);
    }
    NextRegs nr;
    nr.core_id = 5, nr.reset_type = 0x06, nr.cpu_speed = 2, nr.regs[0x07] = 0xFF;
    EXPECT_EQ(nextreg_read_back(nr, 0x10), 0x00) << "no button held, whatever the core slot";
    EXPECT_EQ(nextreg_read_back(nr, 0x02), 0x02);
    // Speed 2 shows in bits 5:4 and the stored 0xFF supplies the low 3, giving 0x23.
    EXPECT_EQ(nextreg_read_back(nr, 0x07), 0x23);
}

TEST(NextRegs, ClipWindowsCycleTheirIndexAndNextRegOneCResetsThem) {
    NextRegs nr;
    for (uint8_t v : {0x11, 0x22, 0x33, 0x44, 0x55}) nextreg_store(nr, 0x18, v);
    EXPECT_EQ(nr.clip[kClipLayer2].x1, 0x55) << "the fifth write replaces the first byte";
    EXPECT_EQ(nextreg_read_back(nr, 0x18), 0x22);
    EXPECT_EQ(nr.regs[0x18], 0x55);

    nextreg_store(nr, 0x19, 1), nextreg_store(nr, 0x19, 2);
    for (int i = 0; i < 3; ++i) nextreg_store(nr, 0x1A, 9);
    nextreg_store(nr, 0x1B, 7);
    // Two bits per window, 0x18 lowest: five writes wrap to 1, then 2, 3 and 1, so 0x79.
    EXPECT_EQ(nextreg_read_back(nr, 0x1C), 1 << 6 | 3 << 4 | 2 << 2 | 1);
    nextreg_store(nr, 0x1C, 0x05);
    EXPECT_EQ(nextreg_read_back(nr, 0x1C), 1 << 6 | 0 << 4 | 2 << 2 | 0) << "Layer 2 and ULA only";

    for (uint8_t r : {0x00, 0x01, 0x0E, 0x0F}) {
        // The seed differs from both zero and 0x99, so clearing the register would fail as well as
        // storing to it.
        nr.regs[r] = 0x42;
        nextreg_store(nr, r, 0x99);
        EXPECT_EQ(nr.regs[r], 0x42) << int(r);
    }
    EXPECT_EQ(next_core_version_text(), "3.02.04");
}

TEST(NextPalettes, EightAndNineBitWritesAndUlaPlus) {
    Palettes p;
    p.palette_write_sel = 1;
    p.palette_idx = 0x10;
    p.palette_write_8bit(0x01);
    p.palette_write_8bit(0x02);
    p.palette_write_8bit(0xFF);
    // The ninth bit is the OR of the byte's two low bits: 0x02 becomes 0x004 | 1 = 0x005.
    EXPECT_EQ(p.entry(1, 0x10), 0x003);
    EXPECT_EQ(p.entry(1, 0x11), 0x005);
    EXPECT_EQ(p.entry(1, 0x12), 0x1FF);

    // With auto-increment 256 writes fill the palette and end where they started.
    p.palette_idx = 0x80;
    for (int i = 0; i < 256; ++i) p.palette_write_8bit(uint8_t(i));
    EXPECT_EQ(p.palette_idx, 0x80);
    EXPECT_EQ(p.entry(1, 0x7F), 0xFF * 2 + 1);
    EXPECT_EQ(p.entry(1, 0x80), 0x000);

    // A 9-bit pair: the first byte is colour bits 8:1, the second blue bit 0 and the flags.
    p.palette_idx = 5;
    // The fill left 0x10B here (byte 0x85), so an early write of 0x1C would show.
    const uint16_t before = p.entry(1, 5);
    p.palette_write_9bit(0x1C);
    EXPECT_EQ(p.entry(1, 5), before) << "nothing before the second byte";
    EXPECT_EQ(p.stored_palette_value, 0x1C);
    p.palette_write_9bit(0xC1);
    // 0x1C << 1 | 1 is 0x39, and bits 7:6 of 0xC1 land in bits 10:9, adding 0x600.
    EXPECT_EQ(p.entry(1, 5), 0x639);
    EXPECT_EQ(p.palette_idx, 6);
    p.palette_autoinc = false;
    p.palette_write_9bit(0x01);
    p.palette_write_9bit(0x00);
    EXPECT_EQ(p.entry(1, 6), 0x002);
    EXPECT_EQ(p.palette_idx, 6);

    // ULA+: GGGRRRBB into the top quarter of the ULA palette that the write selection's
    // bit 2 names.
    p.palette_write_sel = 5;
    p.ulaplus_palette_write(0x3F, 0b011'101'10);
    // Red and green swap places, and blue 10 widens to 101 by the same OR rule; index 0x3F lands
    // at 0xC0 + 0x3F.
    EXPECT_EQ(p.entry(4, 0xFF), 0b101'011'101);
    EXPECT_EQ(p.entry(5, 0xFF), 0);
    EXPECT_EQ(ulaplus_colour(p.entry(4, 0xFF)), 0b011'101'10);
    p.palette_write_sel = 2;
    p.ulaplus_palette_write(0, 0x01);
    EXPECT_EQ(p.entry(0, 0xC0), 0b000'000'011);
}

}  // namespace
}  // namespace korvale::next
