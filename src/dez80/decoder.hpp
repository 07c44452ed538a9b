// Decodes Z80 machine code into the instruction model: the unprefixed, CB, ED, DD, FD, DDCB
// and FDCB tables with the undocumented instructions. The Z80N extensions are not part of
// the model; the disassembler recognises them before decoding.
#pragma once

#include <cstdint>
#include <span>

#include "base/error.hpp"
#include "dez80/instruction.hpp"

namespace korvale::dez80 {

// Decodes the instruction at the start of `bytes`. A DD or FD applies only to the
// instruction right after it and only when that instruction uses HL, H, L or (HL); every
// other DD/FD (before another DD/FD, before ED, or before an instruction without HL)
// lands in `ignored_prefixes`, as the chip executes it: a prefix that changes nothing.
// Fails when the bytes end before the instruction does.
Result<Instruction> decode(std::span<const uint8_t> bytes);

}  // namespace korvale::dez80
