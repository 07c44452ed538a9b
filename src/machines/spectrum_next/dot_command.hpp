// Dot commands started by the emulator itself: a small program written above the BASIC
// stack pages in the 48K BASIC ROM, enters a directory on the card, has esxDOS execute
// the command line and parks, leaving a status and a result byte behind. A command that
// comes back (an error, or a program that returns) hands the machine back to the system
// where the command interrupted it, as a command typed there would.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "next/memory.hpp"
#include "z80/state.hpp"

namespace korvale::machines::spectrum_next {

inline constexpr uint16_t kDotStub = 0xBE00;
inline constexpr uint16_t kDotStatus = 0xBE5E;  // 0 running, 1 no directory, 2 returned, 3 BASIC error
inline constexpr uint16_t kDotResult = 0xBE5F;  // the esxDOS error, 0 for none, or ERR_NR
inline constexpr uint16_t kDotPark = 0xBE5C;
inline constexpr uint16_t kDotDirectory = 0xBE60;
// The directory, the command line and their two zero bytes fit in what is left up to
// 0xBFDF.
inline constexpr size_t kDotTextRoom = 384;
// The stub's stack grows down from here, the command's own below it.
inline constexpr uint16_t kDotStackTop = 0xBDFE;

// What the system was doing when the command took over: the CPU, its memory map, and
// the bytes the stub, its stack and its system variables write over.
struct DotCommandResume {
    z80::Z80 cpu;
    std::array<uint8_t, 8> slots{};
    std::array<uint8_t, 8> slot_regs{};
    next::PagingPorts paging;
    uint8_t rom_bank = 0;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> memory;
};

// What the poll needs of the last run: whether one was started, where it reports, and
// what to hand back to once it has ended.
struct DotCommandRun {
    bool active = false;
    uint16_t status_address = kDotStatus;
    uint16_t park_address = kDotPark;
    std::optional<DotCommandResume> resume;
};

// The bytes written at 0xBE00: the stub with the command line's address patched in,
// the status and result bytes (0), the directory and the command line, each ended by
// a zero byte. Fails when the two texts do not fit.
Result<std::vector<uint8_t>> dot_command_image(std::string_view directory, std::string_view command_line);

// The poll's answer from the status and result bytes: (255, 0) while running, else the
// status less one and the result.
std::pair<uint8_t, uint8_t> dot_command_report(uint8_t status, uint8_t result);

}  // namespace korvale::machines::spectrum_next
