// The digests a test file carries: BLAKE3 for the image it was linked against and
// CRC-32C (Castagnoli, as iSCSI uses it) for checksum assertions.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace korvale::base {

using Blake3Digest = std::array<uint8_t, 32>;

// The 32-byte BLAKE3 hash of the bytes (unkeyed, default output length).
Blake3Digest blake3(std::span<const uint8_t> bytes);

// The digest as 64 lower-case hexadecimal digits, as b3sum prints it.
std::string blake3_hex(std::span<const uint8_t> bytes);

// Reflected polynomial 0x82F63B78, initial value and final complement 0xFFFFFFFF.
uint32_t crc32c(std::span<const uint8_t> bytes);

}  // namespace korvale::base
