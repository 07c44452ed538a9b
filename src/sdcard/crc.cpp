/*
 * Fills both lookup tables at compile time, then folds a message through them byte by byte, one
 * table read standing in for eight shift steps.
 */
#include "sdcard/crc.hpp"

namespace korvale::sdcard {

namespace {

constexpr std::array<uint16_t, 256> make_crc16_table() {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t c = static_cast<uint16_t>(i << 8);
        for (int b = 0; b < 8; ++b) c = static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint8_t, 256> make_crc7_table() {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
        // Held shifted left by one, so the generator x^7 + x^3 + 1 appears as 0x12.
        uint8_t c = static_cast<uint8_t>(i);
        for (int b = 0; b < 8; ++b) c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ 0x12 : c << 1);
        t[i] = c;
    }
    return t;
}

constexpr auto crc16_tab = make_crc16_table();
constexpr auto crc7_tab = make_crc7_table();

}  // namespace

uint16_t crc16_xmodem(std::span<const uint8_t> bytes) {
    uint16_t crc = 0;
    // The register's top byte, mixed with the incoming byte, picks the entry; the low byte moves
    // up and is XORed in.
    for (uint8_t b : bytes) crc = static_cast<uint16_t>((crc << 8) ^ crc16_tab[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

uint8_t crc7_shifted(std::span<const uint8_t> bytes) {
    uint8_t crc = 0;
    // Unlike CRC-16 this needs no shift: eight steps push the whole 8-bit register out, so its old
    // value survives solely in the index.
    for (uint8_t b : bytes) crc = crc7_tab[crc ^ b];
    return crc;
}

const std::array<uint8_t, 256>& crc7_table() { return crc7_tab; }

}  // namespace korvale::sdcard
