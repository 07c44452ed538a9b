// The copper: the Next's display co-processor, a program of WAITs for beam positions and
// MOVEs into NextREGs, run by the device clock between CPU instructions.
#pragma once

#include <cstdint>
#include <vector>

namespace korvale::next {

struct Copper {
    std::vector<uint8_t> program = std::vector<uint8_t>(2048, 0);  // 1,024 instructions, high byte first
    uint16_t write_addr = 0;  // 11 bits
    uint16_t exec_addr = 0;   // 10 bits
    uint8_t mode = 0;         // 0 stopped, 1 run from 0, 2 resume, 3 run from 0 and restart each frame
    uint8_t prev_mode = 0;
    uint8_t data_stored = 0;
    bool dout_pending = false;

    // NextREG 0x60: one byte at the write address.
    void write_program_byte(uint8_t v);
    // NextREG 0x63: bytes go in as pairs, the even one held until the odd one comes.
    void copper_write_byte(uint8_t v);
    // NextREG 0x61: the low byte of the write address.
    void set_write_addr_low(uint8_t v) { write_addr = uint16_t((write_addr & 0x700) | v); }
    // NextREG 0x62: bits 7:6 the mode, bits 2:0 the write address's top bits.
    void set_control(uint8_t v);
    uint8_t control() const { return uint8_t(mode << 6 | ((write_addr >> 8) & 7)); }
};

}  // namespace korvale::next
