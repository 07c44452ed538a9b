/*
 * Sets the register file to its reset states and shapes what software reads back from it. Writes
 * store the whole byte, so the read-back masks hide bits without losing them. Some registers are
 * answered from other fields, such as the clip windows or the speed in effect, rather than from
 * the stored byte.
 */
#include "next/nextregs.hpp"

#include <algorithm>
#include <utility>

namespace korvale::next {

// The caller sets `board` beforehand; it is read here and not changed.
void nextregs_hard_reset(NextRegs& r) {
    // Both kept values must be taken before the fill clears the file.
    const uint8_t kept_11 = r.regs[0x11];
    const uint8_t kept_05 = uint8_t(r.regs[0x05] & 0x05);
    r.regs.fill(0);
    static constexpr std::pair<uint8_t, uint8_t> kValues[] = {
        {0x00, 0x0A}, {0x01, 0x32}, {0x02, 0x02}, {0x06, 0xA0}, {0x08, 0x10}, {0x0A, 0x01}, {0x0B, 0x01},
        {0x0E, 0x04}, {0x12, 0x08}, {0x13, 0x0B}, {0x14, 0xE3}, {0x42, 0x07}, {0x4A, 0xE3}, {0x4B, 0xE3},
        {0x4C, 0x0F}, {0x50, 0xFF}, {0x51, 0xFF}, {0x52, 0x0A}, {0x53, 0x0B}, {0x54, 0x04}, {0x55, 0x05},
        {0x56, 0x00}, {0x57, 0x01}, {0x6E, 0x2C}, {0x6F, 0x0C}, {0x7F, 0xFF}, {0x82, 0xFF}, {0x83, 0xFF},
        {0x84, 0xFF}, {0x85, 0xFF}, {0x86, 0xFF}, {0x87, 0xFF}, {0x88, 0xFF}, {0x89, 0xFF}, {0xB8, 0x83},
        {0xB9, 0x01}, {0xBB, 0xCD}, {0xC4, 0x80},
    };
    // Registers not in the list stay 0. The kept values and the board number go in afterwards.
    for (const auto& [reg, value] : kValues) r.regs[reg] = value;
    r.regs[0x05] = kept_05;
    r.regs[0x11] = kept_11;
    r.regs[0x0F] = board_register(r.board);
    r.register_latch = 0x24;
    r.reset_type = 0x04;
    r.clip = {ClipWindow{}, ClipWindow{}, ClipWindow{}, ClipWindow{0, 159, 0, 255}};
    r.clip_idx = {};
    r.core_id = 1;
    r.cpu_speed = 0;
}

// Clip windows, paging registers and the latch are left alone. If 0x85 has bit 7 set, 0x82-0x85
// all become 0xFF, which leaves the bit set for the next soft reset.
void nextregs_soft_reset(NextRegs& r) {
    r.regs[0x07] = 0;
    r.cpu_speed = 0;
    r.regs[0x7F] = 0xFF;
    // Bit 7 of the last register of each group of port enables asks for the group back
    // at a soft reset; with it clear the group keeps what software wrote.
    for (const uint8_t last : {uint8_t(0x85), uint8_t(0x89)})
        if (r.regs[last] & 0x80) std::fill_n(r.regs.begin() + (last - 3), 4, uint8_t(0xFF));
}

}  // namespace korvale::next

namespace korvale::next {

uint8_t nextreg_read_back(const NextRegs& nr, uint8_t r) {
    const uint8_t v = nr.regs[r];
    const bool ks1 = is_ks1(nr.board);
    switch (r) {
        case 0x02: return nr.reset_type & 3;
        case 0x04: case 0x21: case 0x24: case 0x25: case 0xA9: return 0;
        // The stored speed is in bits 1:0 and the one in effect in bits 5:4: 3 stored with 2 in
        // effect reads 0x23.
        case 0x07: return uint8_t((v & 3) | (nr.cpu_speed & 3) << 4);
        case 0x0B: return v & 0xB1;
        // The two buttons' levels, bit 1 the drive button and bit 0 the NMI button: the
        // buttons are momentary actions here, never held.
        case 0x10: return 0;
        case 0x11: return v & 7;
        case 0x18: case 0x19: case 0x1A: case 0x1B: {
            const ClipWindow& c = nr.clip[r - 0x18];
            const uint8_t bytes[4] = {c.x1, c.x2, c.y1, c.y2};
            // A read does not advance the index, so repeated reads give the same byte until a
            // write moves it.
            return bytes[nr.clip_idx[r - 0x18] & 3];
        }
        case 0x1C:
            // Two bits per index fit because clip_window_write wraps each at 4.
            return uint8_t(nr.clip_idx[kClipTilemap] << 6 | nr.clip_idx[kClipUla] << 4 |
                           nr.clip_idx[kClipSprites] << 2 | nr.clip_idx[kClipLayer2]);
        case 0x2F: return v & 3;
        case 0x4C: return v & 0x0F;
        case 0x68: return v & 0xFD;
        case 0x6A: return v & 0x3F;
        case 0x6E: case 0x6F: return v & 0xBF;
        case 0x70: return v & 0x3F;
        case 0x71: return v & 1;
        case 0x85: case 0x89: return v & 0x8F;
        case 0x8F: return v & 3;
        case 0xA0: return uint8_t((v & 1) | ((v >> 3) & 7) << 2);
        // Bit 1 reads as 1 and bit 5 as 0 whatever was stored, so 0xFF reads back as 0xDF.
        case 0xA2: return uint8_t((v & 0xDD) | 2);
        case 0xA8: return v & 1;
        case 0xF0: case 0xF9: case 0xFA: return ks1 ? 0 : v;
        case 0xF8: return ks1 ? 0 : v & 0x7F;
        default: return (r >= 0x35 && r <= 0x3F) ? 0 : v;
    }
}

std::string next_core_version_text() { return "3.02.04"; }

}  // namespace korvale::next
