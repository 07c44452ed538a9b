// Dot commands started by the emulator itself: a small program written above the BASIC
// stack pages in the 48K BASIC ROM, enters a directory on the card, has esxDOS execute
// the command line and parks, leaving a status and a result byte behind.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvale::machines::spectrum_next {

inline constexpr uint16_t kDotStub = 0xBE00;
inline constexpr uint16_t kDotStatus = 0xBE5B;  // 0 running, 1 no directory, 2 returned, 3 BASIC error
inline constexpr uint16_t kDotResult = 0xBE5C;
inline constexpr uint16_t kDotPark = 0xBE59;
inline constexpr uint16_t kDotDirectory = 0xBE5D;
// The directory, the command line and their two zero bytes fit in what is left up to
// 0xBFDF.
inline constexpr size_t kDotTextRoom = 387;

// What the poll needs of the last run: whether one was started, and where it reports.
struct DotCommandRun {
    bool active = false;
    uint16_t status_address = kDotStatus;
    uint16_t park_address = kDotPark;
};

// The bytes written at 0xBE00: the stub with the command line's address patched in,
// the status and result bytes (0), the directory and the command line, each ended by
// a zero byte. Fails when the two texts do not fit.
Result<std::vector<uint8_t>> dot_command_image(std::string_view directory, std::string_view command_line);

// The poll's answer from the status and result bytes: (255, 0) while running, else the
// status less one and the result.
std::pair<uint8_t, uint8_t> dot_command_report(uint8_t status, uint8_t result);

}  // namespace korvale::machines::spectrum_next
