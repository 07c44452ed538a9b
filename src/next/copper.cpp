/*
 * Feeds the copper's program memory through one wrapping write address and switches its run mode.
 */
#include "next/copper.hpp"

namespace korvale::next {

void Copper::write_program_byte(uint8_t v) {
    ram[write_addr & 0x7FF] = v;
    write_addr = uint16_t((write_addr + 1) & 0x7FF);
}

void Copper::copper_write_byte(uint8_t v) {
    if (write_addr & 1) {
        // Both halves land together, so no half-replaced instruction can run.
        ram[write_addr - 1] = data_stored;
        ram[write_addr] = v;
    } else {
        data_stored = v;
    }
    write_addr = uint16_t((write_addr + 1) & 0x7FF);
}

void Copper::set_control(uint8_t v) {
    const uint8_t m = v >> 6;
    if (m != mode) {
        dout_pending = false;
        if (m == 1 || m == 3) exec_addr = 0;
    }
    mode = m;
    // Keeps copper_execute from seeing a mode change and spending a slot on it.
    prev_mode = m;
    write_addr = uint16_t((write_addr & 0xFF) | (v & 7) << 8);
}

}  // namespace korvale::next
