// The two checksums of the card's SPI protocol: CRC-16/XMODEM over data packets and
// registers, CRC7 over commands and the CSD.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace korvale::sdcard {

// Polynomial 0x1021, initial value 0, no reflection, no final XOR.
uint16_t crc16_xmodem(std::span<const uint8_t> bytes);

// The CRC7 (x^7 + x^3 + 1, initial 0, most significant bit first), returned shifted
// left one bit with bit 0 clear, as the card sends it before its end bit.
uint8_t crc7_shifted(std::span<const uint8_t> bytes);

// The CRC7 of each byte value, shifted left one bit (0x00, 0x12, 0x24, 0x36, ...).
const std::array<uint8_t, 256>& crc7_table();

}  // namespace korvale::sdcard
