// The debugger's disassembler: one line of assembly per call, Z80 and, on the Next, Z80N.
// It lives beside the instruction model in dez80, which needs nothing of the debugger.
#pragma once

#include "dez80/disassembler.hpp"

namespace korvale::debugger {

using dez80::DisassembledLine;
using dez80::disassemble;

}  // namespace korvale::debugger
