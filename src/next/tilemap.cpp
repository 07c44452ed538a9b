#include "next/tilemap.hpp"

#include <algorithm>
#include <array>
#include <cstring>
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

void tile_cells(std::span<const uint16_t> palette, uint8_t transp_index, TileCells& out) {
    for (uint32_t i = 0; i < out.size() && i < palette.size(); ++i)
        out[i] = (i & 0x0F) == transp_index ? 0 : uint16_t(kTileOpaque | (palette[i] & 0x1FF));
}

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

    const uint32_t start_tile = start_x / 8, lead = start_x % 8;
    // Tiles a line meets: its width in tile pixels from `lead` on, rounded up.
    const uint32_t tiles_needed = (lead + kFrameColumns / repeat + 7) / 8;
    // Built only without the caller's table, which is kept while its inputs stay.
    TileCells own;
    if (!s.cells) tile_cells(s.palette, t.transp_index, own);
    const uint16_t* resolved = s.cells ? s.cells->data() : own.data();

    const TileLineCache::Key key{t.control,   t.map_base,    t.tile_base, t.default_attr,
                                 t.scroll_y,  s.transparent, t.scroll_x,  s.cells_generation};
    // The same map entries in the same order, then the same definitions: the decoding
    // would read and reckon exactly as it did.
    const auto kept_line_holds = [&](const TileLineCache::Line& l, uint32_t tile_row) {
        if (!l.valid || !(l.key == key)) return false;
        const uint32_t row_at = (tile_row * columns * entry_bytes + map.base) & map.mask;
        const uint32_t first_run = std::min(tiles_needed, columns - start_tile);
        if (row_at + columns * entry_bytes <= map.mask + 1) {
            // The row lies in the window unbroken: the entries are two runs of bytes, from
            // the first tile to the row's end, then on from its start.
            const size_t first_bytes = first_run * entry_bytes, rest_bytes = (tiles_needed - first_run) * entry_bytes;
            if (std::memcmp(map_bytes + row_at + start_tile * entry_bytes, l.map.data(), first_bytes) != 0 ||
                std::memcmp(map_bytes + row_at, l.map.data() + first_bytes, rest_bytes) != 0)
                return false;
        } else {
            uint32_t tile_column = start_tile, n = 0;
            for (uint32_t i = 0; i < tiles_needed; ++i) {
                const uint32_t offset = ((tile_row * columns + tile_column) * entry_bytes + map.base) & map.mask;
                if (++tile_column == columns) tile_column = 0;
                if (map_bytes[offset] != l.map[n++]) return false;
                if (attributes && map_bytes[(offset + 1) & map.mask] != l.map[n++]) return false;
            }
        }
        // A definition starts on a multiple of its size, so its runs never pass the window.
        uint64_t differ = 0;
        for (uint32_t i = 0; i < l.runs; ++i) {
            uint64_t now;
            std::memcpy(&now, defs_bytes + l.run_at[i], 8);
            differ |= now ^ l.run[i];
        }
        return differ == 0;
    };
    if (s.kept && s.cells && s.kept->lines.empty()) [[unlikely]]
        s.kept->lines.resize(kFrameLines);

    for (uint32_t line = first; line < std::min(end, kFrameLines); ++line) {
        const uint32_t ys = (line + t.scroll_y) & 0xFF;
        const uint32_t tile_row = ys / 8, y = ys % 8;
        const bool line_in_clip = line >= t.clip.y1 && line <= t.clip.y2;
        const bool display_line = line >= kDisplayTop && line < kDisplayBottom;
        uint8_t* row = out.frame.data() + size_t(line) * kFrameColumns * 3;
        uint8_t* source = out.pixel_source.data() + size_t(line) * kFrameColumns;
        uint16_t* cells = out.tile_line.data() + size_t(line) * kFrameColumns;
        const uint8_t* before = display_line ? out.ula_before.data() + size_t(line - kDisplayTop) * 256 : nullptr;
        uint8_t* mask = display_line ? out.ula_mask.data() + size_t(line - kDisplayTop) * 256 : nullptr;

        // The line's tile pixels, tile by tile: the entry and its row of eight pixels
        // decoded once, then spread over the frame columns they cover.
        TileLineCache::Line* kept = s.kept && s.cells ? &s.kept->lines[line] : nullptr;
        uint16_t own_pixels[TileLineCache::kTiles * 8];
        uint16_t* pixels = kept ? kept->pixels.data() : own_pixels;
        if (!kept || !kept_line_holds(*kept, tile_row)) {
            if (kept) kept->valid = false, kept->drawn = false;
            uint16_t map_count = 0, runs = 0;
            // Each map byte read, and each definition met, noted for the next call to compare.
            const auto map_byte = [&](uint32_t at) {
                const uint8_t v = map_bytes[at];
                if (kept) kept->map[map_count++] = v;
                return v;
            };
            uint32_t tile_column = start_tile;
            for (uint32_t i = 0; i < tiles_needed; ++i) {
                const uint32_t offset = ((tile_row * columns + tile_column) * entry_bytes + map.base) & map.mask;
                if (++tile_column == columns) tile_column = 0;
                uint32_t tile = map_byte(offset);
                const uint8_t attr = attributes ? map_byte((offset + 1) & map.mask) : t.default_attr;
                if (tiles512) tile |= uint32_t(attr & 1) << 8;
                const uint16_t under = !always_over && (tiles512 || (attr & 1)) ? kTileUnderUla : 0;
                const uint32_t definition = (tile * (text ? 8 : 32) + defs.base) & defs.mask;
                if (kept) {
                    // Text mode reads one byte of eight, unrotated four of one pair of
                    // runs, rotated a nibble of every row.
                    const uint32_t from = text || (attr & 0x02) ? 0 : (y ^ ((attr & 0x04) ? 7 : 0)) / 2 * 8;
                    const uint32_t to = text ? 8 : (attr & 0x02) ? 32 : from + 8;
                    for (uint32_t q = from; q < to; q += 8) {
                        kept->run_at[runs] = uint16_t(definition + q);
                        std::memcpy(&kept->run[runs++], defs_bytes + definition + q, 8);
                    }
                }
                uint16_t* px = pixels + i * 8;
                if (text) {
                    const uint8_t byte = defs_bytes[(definition + y) & defs.mask];
                    for (uint32_t x = 0; x < 8; ++x) {
                        const uint16_t entry = s.palette[(attr & 0xFE) | ((byte >> (7 - x)) & 1)];
                        const uint16_t shown = is_transparent(entry, s.transparent) ? 0 : kTileOpaque | (entry & 0x1FF);
                        px[x] = uint16_t(under | shown);
                    }
                } else if (!(attr & 0x02)) {
                    // Unrotated: the pixel row is four bytes in a run.
                    const uint32_t my = (attr & 0x04) ? y ^ 7 : y;
                    const uint32_t at = definition + my * 4;
                    // The tile's sixteen colours: a nibble plus the attribute's offset never
                    // passes 0xFF.
                    const uint16_t* colours = resolved + (attr & 0xF0);
                    if (!(attr & 0x08)) {
                        for (uint32_t b = 0; b < 4; ++b) {
                            const uint8_t byte = defs_bytes[(at + b) & defs.mask];
                            px[2 * b] = uint16_t(under | colours[byte >> 4]);
                            px[2 * b + 1] = uint16_t(under | colours[byte & 0x0F]);
                        }
                    } else {
                        for (uint32_t b = 0; b < 4; ++b) {
                            const uint8_t byte = defs_bytes[(at + 3 - b) & defs.mask];
                            px[2 * b] = uint16_t(under | colours[byte & 0x0F]);
                            px[2 * b + 1] = uint16_t(under | colours[byte >> 4]);
                        }
                    }
                } else {
                    // Rotated: pixel x is the tile's column `my` in pixel row 7 - x (before the
                    // mirror), so each pixel takes the same nibble of a different row's byte.
                    const uint32_t mirror_x = (attr & 0x08) ? 7 : 0, my = (attr & 0x04) ? y ^ 7 : y;
                    const uint32_t shift = (my & 1) ? 0 : 4;
                    const uint16_t* colours = resolved + (attr & 0xF0);
                    for (uint32_t x = 0; x < 8; ++x) {
                        const uint32_t pixel_row = (x ^ mirror_x) ^ 7;
                        const uint8_t byte = defs_bytes[(definition + pixel_row * 4 + my / 2) & defs.mask];
                        px[x] = uint16_t(under | colours[(byte >> shift) & 0x0F]);
                    }
                }
            }
            if (kept) {
                kept->valid = true, kept->key = key;
                kept->map_count = map_count, kept->runs = runs;
            }
        }

        // The drawing as it was last time, where everything it reads is as it was then.
        const TileLineCache::Drawn drawn_with{uint16_t(clip_first), uint16_t(clip_last), s.fallback,
                                              line_in_clip,         s.stencil,           s.border_opaque};
        if (kept) {
            if (kept->drawn && kept->drawn_with == drawn_with &&
                std::memcmp(row, kept->rgb_in.data(), kFrameColumns * 3) == 0 &&
                std::memcmp(source, kept->source_in.data(), kFrameColumns) == 0 &&
                (!display_line || (std::memcmp(before, kept->before_in.data(), 256) == 0 &&
                                   std::memcmp(mask, kept->mask_in.data(), 256) == 0))) {
                std::memcpy(cells, kept->cells_out.data(), kFrameColumns * 2);
                std::memcpy(row, kept->rgb_out.data(), kFrameColumns * 3);
                std::memcpy(source, kept->source_out.data(), kFrameColumns);
                if (display_line) std::memcpy(mask, kept->mask_out.data(), 256);
                continue;
            }
            std::memcpy(kept->rgb_in.data(), row, kFrameColumns * 3);
            std::memcpy(kept->source_in.data(), source, kFrameColumns);
            if (display_line) {
                std::memcpy(kept->before_in.data(), before, 256);
                std::memcpy(kept->mask_in.data(), mask, 256);
            }
        }

        const uint16_t* spread = pixels + lead;
        if (repeat == 1) {
            std::copy_n(spread, kFrameColumns, cells);
        } else {
            for (uint32_t j = 0; j < kFrameColumns / 2; ++j) cells[2 * j] = cells[2 * j + 1] = spread[j];
        }
        // Outside the clip window a tile keeps only its ULA-over bit.
        const uint32_t keep_from = line_in_clip ? std::min(clip_first, kFrameColumns) : kFrameColumns;
        for (uint32_t col = 0; col < keep_from; ++col) cells[col] &= kTileUnderUla;
        for (uint32_t col = line_in_clip ? clip_last + 1 : kFrameColumns; col < kFrameColumns; ++col)
            cells[col] &= kTileUnderUla;

        // Over the ULA's picture. Whether the ULA is opaque under a tile pixel: in the
        // border the border's own, in the display area the mask the ULA stage left.
        auto draw = [&, border_opaque = s.border_opaque](uint32_t from, uint32_t to, auto inside_area) {
            constexpr bool inside = decltype(inside_area)::value;
            // Whether a tile pixel shows changes from tile to tile too often for a branch:
            // every pixel is stored, the ULA's read back where it stays.
            if (!s.stencil && repeat == 2) {
                // A tile pixel covers two frame columns that share a mask entry: drawn a
                // pair at a time.
                for (uint32_t col = from; col < to; col += 2) {
                    const uint16_t cell = cells[col];
                    const bool ula_opaque = inside ? before[(col - kDisplayLeft) / 2] == 0 : border_opaque;
                    const bool shown = ((cell & kTileOpaque) != 0) & !(((cell & kTileUnderUla) != 0) & ula_opaque);
                    keep_or_put_word<2>(row, col, !shown, kRgbWords[cell & kTileColour]);
                    if (shown) source[col] = source[col + 1] = kSourceTile;
                    if (inside) mask[(col - kDisplayLeft) / 2] &= uint8_t(!shown);
                }
                return;
            }
            if (!s.stencil) {
                for (uint32_t col = from; col < to; ++col) {
                    const uint16_t cell = cells[col];
                    const bool ula_opaque = inside ? before[(col - kDisplayLeft) / 2] == 0 : border_opaque;
                    const bool shown = ((cell & kTileOpaque) != 0) & !(((cell & kTileUnderUla) != 0) & ula_opaque);
                    keep_or_put_word<1>(row, col, !shown, kRgbWords[cell & kTileColour]);
                    if (shown) source[col] = kSourceTile;
                    if (inside) mask[(col - kDisplayLeft) / 2] &= uint8_t(!shown);
                }
                return;
            }
            for (uint32_t col = from; col < to; ++col) {
                const uint16_t cell = cells[col];
                const bool ula_opaque = inside ? before[(col - kDisplayLeft) / 2] == 0 : border_opaque;
                uint8_t* mask_at = inside ? mask + (col - kDisplayLeft) / 2 : nullptr;
                if ((cell & kTileOpaque) && ula_opaque) {
                    put_rgb(row, col, rgb(colour_of(row + size_t(col) * 3) & cell & kTileColour));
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
        if (kept) {
            std::memcpy(kept->cells_out.data(), cells, kFrameColumns * 2);
            std::memcpy(kept->rgb_out.data(), row, kFrameColumns * 3);
            std::memcpy(kept->source_out.data(), source, kFrameColumns);
            if (display_line) std::memcpy(kept->mask_out.data(), mask, 256);
            kept->drawn = true, kept->drawn_with = drawn_with;
        }
    }
}

}  // namespace korvale::next
