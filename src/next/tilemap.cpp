#include "next/tilemap.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

namespace korvale::next {

namespace {

// Bit 7 of a base register selects bank 7 with an 8 KB window, else bank 5 with 16 KB.
struct Window {
    uint32_t page;
    uint32_t mask;
    uint32_t base;
};
Window window(uint8_t reg) {
    return (reg & 0x80) ? Window{14, 0x1FFF, uint32_t(reg & 0x7F) * 256} : Window{10, 0x3FFF, uint32_t(reg) * 256};
}

// A 9-bit colour back from the table's RGB: each level ÷ 36 inverts it.
uint16_t colour_of(const uint8_t* p) { return uint16_t((p[0] / 36) << 6 | (p[1] / 36) << 3 | (p[2] / 36)); }

}  // namespace

void tilemap_render_lines(const Tilemap& t, const TilemapSource& s, const TilemapTarget& out, uint32_t first,
                          uint32_t end) {
    if (s.palette.size() < 256) return;
    const bool wide = t.control & 0x40;
    const bool attributes = !(t.control & 0x20);
    const bool text = t.control & 0x08;
    const bool tiles512 = t.control & 0x02;
    const bool always_over = t.control & 0x01;
    const uint32_t columns = wide ? 80 : 40;
    const uint32_t entry_bytes = attributes ? 2 : 1;
    const Window map = window(t.map_base), defs = window(t.tile_base);
    // Both windows checked once against the memory, then indexed under their masks.
    std::array<uint8_t, 0x4000> map_scratch, defs_scratch;
    const uint8_t* map_bytes = s.ram.sram_window(map.page, map.mask + 1, map_scratch).data();
    const uint8_t* defs_bytes = s.ram.sram_window(defs.page, defs.mask + 1, defs_scratch).data();
    const uint32_t clip_first = uint32_t(t.clip.x1) * 4;
    const uint32_t clip_last = std::min<uint32_t>(uint32_t(t.clip.x2) * 4 + 3, kFrameColumns - 1);
    const spectrum::Rgb fallback = rgb(s.fallback);
    // In 40 columns a tile pixel is two frame columns wide.
    const uint32_t width = wide ? 640 : 320, repeat = wide ? 1 : 2;
    const uint32_t start_x = t.scroll_x % width;

    for (uint32_t line = first; line < std::min(end, kFrameLines); ++line) {
        const uint32_t ys = (line + t.scroll_y) & 0xFF;
        const uint32_t tile_row = ys / 8, y = ys % 8;
        const bool line_in_clip = line >= t.clip.y1 && line <= t.clip.y2;
        const bool display_line = line >= kDisplayTop && line < kDisplayBottom;
        uint8_t* row = out.frame.data() + size_t(line) * kFrameColumns * 3;
        uint8_t* source = out.pixel_source.data() + size_t(line) * kFrameColumns;
        uint16_t* cells = out.tile_line.data() + size_t(line) * kFrameColumns;

        // The line's cells, tile by tile: the entry and its row of eight pixels decoded
        // once, then spread over the frame columns they cover.
        uint32_t k = 0, xs = start_x;
        while (k < kFrameColumns) {
            const uint32_t tile_column = xs / 8;
            const uint32_t offset = ((tile_row * columns + tile_column) * entry_bytes + map.base) & map.mask;
            uint32_t tile = map_bytes[offset];
            const uint8_t attr = attributes ? map_bytes[(offset + 1) & map.mask] : t.default_attr;
            if (tiles512) tile |= uint32_t(attr & 1) << 8;
            const uint16_t under = !always_over && (tiles512 || (attr & 1)) ? kTileUnderUla : 0;
            const uint32_t definition = (tile * (text ? 8 : 32) + defs.base) & defs.mask;
            uint16_t pixels[8];
            if (text) {
                const uint8_t byte = defs_bytes[(definition + y) & defs.mask];
                for (uint32_t x = 0; x < 8; ++x) {
                    const uint16_t entry = s.palette[(attr & 0xFE) | ((byte >> (7 - x)) & 1)];
                    pixels[x] = is_transparent(entry, s.transparent) ? 0 : uint16_t(kTileOpaque | (entry & 0x1FF));
                }
            } else {
                const bool rotate = attr & 0x02;
                const uint32_t mirror_x = (attr & 0x08) ? 7 : 0, my = (attr & 0x04) ? y ^ 7 : y;
                for (uint32_t x = 0; x < 8; ++x) {
                    const uint32_t mx = x ^ mirror_x;
                    const uint32_t column = rotate ? my : mx, pixel_row = rotate ? mx ^ 7 : my;
                    const uint8_t byte = defs_bytes[(definition + pixel_row * 4 + column / 2) & defs.mask];
                    const uint8_t nibble = (column & 1) ? byte & 0x0F : byte >> 4;
                    pixels[x] = nibble == t.transp_index
                                    ? 0
                                    : uint16_t(kTileOpaque | (s.palette[uint8_t(nibble + (attr & 0xF0))] & 0x1FF));
                }
            }
            for (uint32_t x = xs % 8; x < 8 && k < kFrameColumns; ++x)
                for (uint32_t r = 0; r < repeat; ++r) cells[k++] = uint16_t(under | pixels[x]);
            xs = xs - xs % 8 + 8;
            if (xs >= width) xs -= width;
        }
        // Outside the clip window a tile keeps only its ULA-over bit.
        const uint32_t keep_from = line_in_clip ? std::min(clip_first, kFrameColumns) : kFrameColumns;
        for (uint32_t col = 0; col < keep_from; ++col) cells[col] &= kTileUnderUla;
        for (uint32_t col = line_in_clip ? clip_last + 1 : kFrameColumns; col < kFrameColumns; ++col)
            cells[col] &= kTileUnderUla;

        // Over the ULA's picture. Whether the ULA is opaque under a tile pixel: in the
        // border the border's own, in the display area the mask the ULA stage left.
        const uint8_t* before = display_line ? out.ula_before.data() + size_t(line - kDisplayTop) * 256 : nullptr;
        uint8_t* mask = display_line ? out.ula_mask.data() + size_t(line - kDisplayTop) * 256 : nullptr;
        auto draw = [&](uint32_t from, uint32_t to, auto inside_area) {
            constexpr bool inside = decltype(inside_area)::value;
            for (uint32_t col = from; col < to; ++col) {
                const uint16_t cell = cells[col];
                const bool opaque = cell & kTileOpaque;
                const uint16_t colour = cell & kTileColour;
                uint8_t* mask_at = inside ? mask + (col - kDisplayLeft) / 2 : nullptr;
                const bool ula_opaque = inside ? before[(col - kDisplayLeft) / 2] == 0 : s.border_opaque;
                if (!s.stencil) {
                    if (opaque && !((cell & kTileUnderUla) && ula_opaque)) {
                        put_rgb(row, col, rgb(colour));
                        source[col] = kSourceTile;
                        if (mask_at) *mask_at = 0;
                    }
                } else if (opaque && ula_opaque) {
                    put_rgb(row, col, rgb(colour_of(row + size_t(col) * 3) & colour));
                    source[col] = kSourceTile;
                    if (mask_at) *mask_at = 0;
                } else {
                    put_rgb(row, col, fallback);
                    source[col] = kSourceFallback;
                    if (mask_at) *mask_at = 1;
                }
            }
        };
        if (display_line) {
            draw(0, kDisplayLeft, std::false_type{});
            draw(kDisplayLeft, kDisplayRight, std::true_type{});
            draw(kDisplayRight, kFrameColumns, std::false_type{});
        } else {
            draw(0, kFrameColumns, std::false_type{});
        }
    }
}

}  // namespace korvale::next
