// One line of assembly for the debugger from the bytes at an address: the instruction's
// text, its length and its bytes in hexadecimal. Listings call it repeatedly, each time at
// the address plus the previous length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace korvale::dez80 {

struct DisassembledLine {
    std::string bytes;  // "ED 91 07 03": two upper-case hex digits each, single spaces
    size_t length = 0;  // bytes the instruction occupies; 0 only for an empty slice
    std::string text;   // "NEXTREG $07, $03", "LD A, (IX + 0xfe)", "DB $DD"
};

// Disassembles the instruction at the start of `bytes` (callers pass the 4 bytes at the
// address, 0xFF outside memory). `z80n` adds the Next's extended ED opcodes. Never fails:
// bytes that end before their instruction give "DB $xx" of length 1, undefined ED opcodes
// a ";ED xx" line.
DisassembledLine disassemble(std::span<const uint8_t> bytes, bool z80n);

}  // namespace korvale::dez80
