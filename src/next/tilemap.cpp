#include "next/tilemap.hpp"

#include <algorithm>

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
    const uint32_t clip_first = uint32_t(t.clip.x1) * 4;
    const uint32_t clip_last = std::min<uint32_t>(uint32_t(t.clip.x2) * 4 + 3, kFrameColumns - 1);
    const spectrum::Rgb fallback = rgb(s.fallback);

    for (uint32_t line = first; line < std::min(end, kFrameLines); ++line) {
        const uint32_t ys = (line + t.scroll_y) & 0xFF;
        const uint32_t tile_row = ys / 8, y = ys % 8;
        const bool line_in_clip = line >= t.clip.y1 && line <= t.clip.y2;
        const bool display_line = line >= kDisplayTop && line < kDisplayBottom;
        uint8_t* row = out.frame.data() + size_t(line) * kFrameColumns * 3;
        uint8_t* source = out.pixel_source.data() + size_t(line) * kFrameColumns;
        uint16_t* cells = out.tile_line.data() + size_t(line) * kFrameColumns;
        uint8_t* mask = display_line ? out.ula_mask.data() + size_t(line - kDisplayTop) * 256 : nullptr;
        const uint8_t* before = display_line ? out.ula_before.data() + size_t(line - kDisplayTop) * 256 : nullptr;

        uint32_t current_column = ~0u;
        uint8_t attr = 0;
        bool ula_over = false;
        uint32_t definition = 0;
        for (uint32_t k = 0; k < kFrameColumns; ++k) {
            const uint32_t xs = wide ? (k + t.scroll_x) % 640 : (k / 2 + t.scroll_x) % 320;
            const uint32_t tile_column = xs / 8, x = xs % 8;
            if (tile_column != current_column) {
                current_column = tile_column;
                const uint32_t offset = ((tile_row * columns + tile_column) * entry_bytes + map.base) & map.mask;
                uint32_t tile = s.ram.sram(map.page, offset);
                attr = attributes ? s.ram.sram(map.page, (offset + 1) & map.mask) : t.default_attr;
                if (tiles512) tile |= uint32_t(attr & 1) << 8;
                ula_over = !always_over && (tiles512 || (attr & 1));
                definition = (tile * (text ? 8 : 32) + defs.base) & defs.mask;
            }

            bool opaque = false;
            uint16_t colour = 0;
            if (line_in_clip && k >= clip_first && k <= clip_last) {
                if (text) {
                    const uint8_t byte = s.ram.sram(defs.page, (definition + y) & defs.mask);
                    const uint16_t entry = s.palette[(attr & 0xFE) | ((byte >> (7 - x)) & 1)];
                    opaque = !is_transparent(entry, s.transparent);
                    colour = entry & 0x1FF;
                } else {
                    const uint32_t mx = (attr & 0x08) ? x ^ 7 : x, my = (attr & 0x04) ? y ^ 7 : y;
                    const bool rotate = attr & 0x02;
                    const uint32_t column = rotate ? my : mx, pixel_row = rotate ? mx ^ 7 : my;
                    const uint8_t byte = s.ram.sram(defs.page, (definition + pixel_row * 4 + column / 2) & defs.mask);
                    const uint8_t nibble = (column & 1) ? byte & 0x0F : byte >> 4;
                    opaque = nibble != t.transp_index;
                    colour = s.palette[uint8_t(nibble + (attr & 0xF0))] & 0x1FF;
                }
            }
            cells[k] = uint16_t((ula_over ? kTileUnderUla : 0) | (opaque ? kTileOpaque | colour : 0));

            const bool inside = mask && k >= kDisplayLeft && k < kDisplayRight;
            uint8_t* mask_at = inside ? mask + (k - kDisplayLeft) / 2 : nullptr;
            const bool ula_opaque = inside ? before[(k - kDisplayLeft) / 2] == 0 : s.border_opaque;
            if (!s.stencil) {
                if (opaque && !(ula_over && ula_opaque)) {
                    put_rgb(row, k, rgb(colour));
                    source[k] = kSourceTile;
                    if (mask_at) *mask_at = 0;
                }
            } else if (opaque && ula_opaque) {
                put_rgb(row, k, rgb(colour_of(row + size_t(k) * 3) & colour));
                source[k] = kSourceTile;
                if (mask_at) *mask_at = 0;
            } else {
                put_rgb(row, k, fallback);
                source[k] = kSourceFallback;
                if (mask_at) *mask_at = 1;
            }
        }
    }
}

}  // namespace korvale::next
