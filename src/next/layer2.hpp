// Layer 2: a picture of one byte a pixel in 256 × 192 (row by row), 320 × 256 (column
// by column) or 640 × 256 (two 4-bit pixels a byte), fetched a frame line at a time for
// the compositor's mixing.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "next/nextregs.hpp"
#include "next/video_lines.hpp"

namespace korvale::next {

// Layer 2's picture state; its memory mapping is in the memory map.
struct Layer2 {
    bool enabled = false;
    uint16_t scroll_x = 0;  // bits 8:0
    uint8_t scroll_y = 0;
    uint8_t resolution = 0;  // 0 256 × 192, 1 320 × 256, 2 and 3 640 × 256
    uint8_t palette_offset = 0;
    ClipWindow clip{};
    uint8_t clip_idx = 0;

    template <class V>
    void visit(V& v) {
        v("enabled", enabled), v("scroll_x", scroll_x), v("scroll_y", scroll_y), v("resolution", resolution);
        v("palette_offset", palette_offset), v("clip", clip), v("clip_idx", clip_idx);
    }
};

// One fetched pixel as one word, as the mixing takes it: the colour's RGB in bits 23:0
// (red lowest), then `kLayer2Opaque` and `kLayer2Priority`; a transparent pixel is 0.
using Layer2Pixel = uint32_t;
inline constexpr uint32_t kLayer2Opaque = 1u << 24, kLayer2Priority = 1u << 25, kLayer2Rgb = 0xFFFFFF;
// The palette entry's nine bits back from a pixel's RGB: each level's top three bits.
constexpr uint16_t layer2_colour(Layer2Pixel p) {
    return uint16_t(((p >> 5) & 7) << 6 | ((p >> 13) & 7) << 3 | ((p >> 21) & 7));
}
using Layer2Line = std::array<Layer2Pixel, kFrameColumns>;

using Layer2Lookup = std::array<Layer2Pixel, 256>;

struct Layer2Source {
    RamView ram;
    uint8_t bank = 8;  // the displayed 16K bank: NextREG 0x12
    std::span<const uint16_t> palette;  // the 256 entries of the selected Layer 2 palette
    uint8_t transparent = 0xE3;         // NextREG 0x14
    // The palette and transparency already resolved, entry by entry, as
    // layer2_lookup builds it; null to resolve them pixel by pixel.
    const Layer2Lookup* lookup = nullptr;
};

// One palette entry as the fetch turns it into a pixel.
Layer2Pixel layer2_pixel(uint16_t entry, uint8_t transparent);
// Every palette index as the fetch turns it into a pixel.
void layer2_lookup(std::span<const uint16_t> palette, uint8_t transparent, Layer2Lookup& out);

// Banks whose bits 6:4 are all set are never shown.
constexpr bool layer2_bank_shown(uint8_t bank) { return (bank & 0x70) != 0x70; }

// A pixel of 320 × 256 as its two frame columns take it in the picture: the colour's
// three bytes twice in bits 47:0, then its kLayer2Opaque and kLayer2Priority bits
// shifted up by 24 (0 for a transparent pixel).
using Layer2Pairs = std::array<uint64_t, 256>;
uint64_t layer2_pair(uint16_t entry, uint8_t transparent);

// Frame line `line` of Layer 2 in 320 × 256 straight into the 640 columns of a picture
// row, three bytes a column, as layer2_fetch_line would fetch it, for a caller that
// knows every pixel it fetches is opaque and decides its column. `pairs` resolves each
// palette index. False, with nothing written, unless every frame column of the line
// lies in the clip window and shows.
bool layer2_put_row(const Layer2& l, const Layer2Source& source, const Layer2Pairs& pairs, uint32_t line,
                    uint8_t* row);

// Frame line `line` into `out`, cleared to transparent first. In 256 × 192 entry x is
// display column x (frame columns 64 + 2x and 65 + 2x; only entries 0-255 are written);
// in the wide resolutions entry k is frame column k. Bytes past the end of the memory
// read as 0xFF, as the CPU reads them. False when no pixel of the line can show (Layer 2
// off, the bank hidden, the line outside the clip window): `out` is then left as it was.
bool layer2_fetch_line(const Layer2& l, const Layer2Source& source, uint32_t line, Layer2Line& out);

}  // namespace korvale::next
