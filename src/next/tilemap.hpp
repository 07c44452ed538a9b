// The tilemap: 40 or 80 columns by 32 rows of 8 × 8 tiles over the whole frame, drawn
// on the ULA's picture so that the two form the ULA side of the layer mixing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "next/nextregs.hpp"
#include "next/video_lines.hpp"

namespace korvale::next {

struct Tilemap {
    ClipWindow clip{0, 159, 0, 255};
    uint8_t clip_idx = 0;
    uint8_t transp_index = 0x0F;
    uint8_t map_base = 0x2C;
    uint8_t tile_base = 0x0C;
    uint16_t scroll_x = 0;  // bits 9:0
    uint8_t scroll_y = 0;
    // NextREG 0x6B: bit 7 on, 6 80 columns, 5 no attribute bytes, 4 second palette,
    // 3 text mode, 1 512 tiles, 0 always over the ULA.
    uint8_t control = 0;
    uint8_t default_attr = 0;

    template <class V>
    void visit(V& v) {
        v("clip", clip), v("clip_idx", clip_idx), v("transp_index", transp_index), v("map_base", map_base);
        v("tile_base", tile_base), v("scroll_x", scroll_x), v("scroll_y", scroll_y), v("control", control);
        v("default_attr", default_attr);
    }
};

// `tile_line` cells: the tile colour, an opaque tile pixel inside the clip window, the
// ULA over this tile.
inline constexpr uint16_t kTileColour = 0x1FF, kTileOpaque = 0x200, kTileUnderUla = 0x400;
// `pixel_source` values.
inline constexpr uint8_t kSourceUla = 0, kSourceTile = 1, kSourceFallback = 2;

// Each 4-bit tile colour as the decoding turns it into a cell: index (palette offset |
// nibble), transparent where the nibble is NextREG 0x4C's.
using TileCells = std::array<uint16_t, 256>;
void tile_cells(std::span<const uint16_t> palette, uint8_t transp_index, TileCells& out);

// Each frame line's decoded tile pixels, with the map entries and the tile definitions
// that decoding read: while those bytes and the registers are as they were, the line
// decodes to the same pixels, and comparing them is cheaper than decoding them. With
// them, the line as last drawn over the ULA's picture: the drawing is a function of the
// tile pixels, the settings in `Drawn` and the rows it reads, so while all of those are
// as they were its output is copied in place of drawing it again.
struct TileLineCache {
    static constexpr size_t kTiles = (7 + kFrameColumns + 7) / 8;
    struct Key {
        uint8_t control = 0, map_base = 0, tile_base = 0, default_attr = 0, scroll_y = 0, transparent = 0;
        uint16_t scroll_x = 0;
        uint64_t cells_generation = 0;  // the TileCells the pixels were decoded through
        bool operator==(const Key&) const = default;
    };
    struct Drawn {
        uint16_t clip_first = 0, clip_last = 0, fallback = 0;
        bool line_in_clip = false, stencil = false, border_opaque = false;
        bool operator==(const Drawn&) const = default;
    };
    struct Line {
        bool valid = false;
        Key key;
        uint16_t map_count = 0;
        std::array<uint8_t, 2 * kTiles> map{};
        // The aligned eight-byte runs of the definitions that hold every byte the
        // decoding read, from their offsets in the definitions' window: one run a tile
        // unrotated or in text mode, the whole definition rotated. A stricter test than
        // the bytes themselves, in one word compare each.
        uint16_t runs = 0;
        std::array<uint16_t, 4 * kTiles> run_at{};
        std::array<uint64_t, 4 * kTiles> run{};
        std::array<uint16_t, 8 * kTiles> pixels{};

        bool drawn = false;  // the rows below hold a drawing of `pixels`
        Drawn drawn_with;
        std::array<uint8_t, kFrameColumns * 3> rgb_in{}, rgb_out{};
        std::array<uint8_t, kFrameColumns> source_in{}, source_out{};
        std::array<uint8_t, 256> before_in{}, mask_in{}, mask_out{};
        std::array<uint16_t, kFrameColumns> cells_out{};
    };
    // kFrameLines of them once something keeps lines (3 MB): empty until then.
    std::vector<Line> lines;
};

struct TilemapSource {
    RamView ram;
    std::span<const uint16_t> palette;  // the selected tilemap palette, 256 entries
    uint8_t transparent = 0xE3;         // NextREG 0x14
    uint16_t fallback = 0;              // nine bits
    bool border_opaque = false;
    bool stencil = false;  // NextREG 0x68 bit 0 set and bit 7 clear
    // `palette` and the tilemap's transparent index already resolved by tile_cells;
    // null to resolve them here.
    const TileCells* cells = nullptr;
    // With `cells`: lines kept from earlier calls, and the table's build count.
    TileLineCache* kept = nullptr;
    uint64_t cells_generation = 0;
};

// What the stage reads back and writes, whole-frame buffers: `frame` 640 × 256 × 3,
// `pixel_source` and `tile_line` 640 × 256, `ula_mask` and `ula_before` 256 × 192.
// Whether the ULA is opaque under a tile is read from `ula_before`, the mask as the ULA
// stage left it: two frame columns share a mask entry, and in 80 columns the first's
// tile must not decide for the second.
struct TilemapTarget {
    std::span<uint8_t> frame;
    std::span<const uint8_t> ula_before;
    std::span<uint8_t> pixel_source;
    std::span<uint16_t> tile_line;
    std::span<uint8_t> ula_mask;
};

// Frame lines first..end - 1.
void tilemap_render_lines(const Tilemap& t, const TilemapSource& s, const TilemapTarget& out, uint32_t first,
                          uint32_t end);

}  // namespace korvale::next
