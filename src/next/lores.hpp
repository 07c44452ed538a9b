// LoRes: a 128 × 96 picture of one byte a pixel, or Radastan's 128 × 96 of 4-bit
// pixels, drawn over the ULA's display area inside the ULA clip window.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "next/nextregs.hpp"
#include "next/video_lines.hpp"

namespace korvale::next {

struct LoRes {
    bool enabled = false;  // NextREG 0x15 bit 7
    uint8_t scroll_x = 0, scroll_y = 0;
    bool radastan = false, radastan_xor = false;
    uint8_t palette_offset = 0;

    template <class V>
    void visit(V& v) {
        v("enabled", enabled), v("scroll_x", scroll_x), v("scroll_y", scroll_y), v("radastan", radastan);
        v("radastan_xor", radastan_xor), v("palette_offset", palette_offset);
    }
};

// One palette index as a run of LoRes pixels: the first eight and the last four bytes
// of four frame columns of its colour (the first six serve a run of two), and the ULA
// mask of its two display columns. A transparent entry takes the fallback colour.
struct LoResCell {
    uint64_t head = 0;
    uint32_t tail = 0;
    uint16_t mask = 0;
};
using LoResLookup = std::array<LoResCell, 256>;

// The key a LoResLookup is built with besides the palette: NextREG 0x14 in bits 7:0
// and the fallback colour's RGB from bit 8 on.
constexpr uint32_t lores_lookup_key(uint8_t transparent, spectrum::Rgb fallback) {
    return uint32_t(transparent) | uint32_t(fallback.r) << 8 | uint32_t(fallback.g) << 16 | uint32_t(fallback.b) << 24;
}
LoResCell lores_cell(uint16_t entry, uint32_t key);
void lores_lookup(std::span<const uint16_t> palette, uint32_t key, LoResLookup& out);

struct LoResSource {
    RamView ram;
    uint32_t screen_page = 10;          // the ULA screen's first 8K page
    std::span<const uint16_t> palette;  // the selected ULA palette, 256 entries
    ClipWindow clip{};                  // the ULA clip window
    uint8_t transparent = 0xE3;         // NextREG 0x14
    spectrum::Rgb fallback{};
    bool port_ff_bit0 = false;
    bool ulaplus = false;  // NextREG 0x68 bit 3
    // The palette resolved as lores_lookup builds it with lores_lookup_key(transparent,
    // fallback); null to resolve it here.
    const LoResLookup* lookup = nullptr;
};

// Frame lines first..end - 1 of `frame` (640 × 256 × 3) and the matching rows of
// `ula_mask` (256 × 192); lines outside the display area are left alone.
void lores_render_lines(const LoRes& l, const LoResSource& s, std::span<uint8_t> frame, std::span<uint8_t> ula_mask,
                        uint32_t first, uint32_t end);

}  // namespace korvale::next
