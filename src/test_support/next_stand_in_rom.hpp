// Boot ROMs for the Next that stand in for its firmware and NextZXOS in the tests of
// the load after the boot: like the firmware they leave the configuration mode (a
// NextREG 0x03 write choosing the Next), from a few bytes copied to 0x8000, and then
// either stand still there, as a booted menu does, or run on through memory, as a
// machine that never settles.
#pragma once

#include <cstdint>
#include <vector>

namespace korvale::test_support {

enum class StandIn : uint8_t { Still, Restless };

// 8 KiB: the copy to 0x8000 of NEXTREG 0x03,0x03 and then JR $ (Still, idle at 0x8004)
// or two NOPs (Restless), and a jump there.
inline std::vector<uint8_t> next_stand_in_rom(StandIn kind) {
    const bool still = kind == StandIn::Still;
    const uint8_t ram[] = {0xED, 0x91, 0x03, 0x03, uint8_t(still ? 0x18 : 0x00), uint8_t(still ? 0xFE : 0x00)};
    std::vector<uint8_t> rom = {0x21, 0x00, 0x80};  // LD HL,0x8000
    for (const uint8_t byte : ram) rom.insert(rom.end(), {0x36, byte, 0x23});  // LD (HL),byte; INC HL
    rom.insert(rom.end(), {0xC3, 0x00, 0x80});                                // JP 0x8000
    rom.resize(8192, 0);
    return rom;
}

}  // namespace korvale::test_support
