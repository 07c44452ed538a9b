// The layer compositor: renders whole frame lines of the Next's picture, in order, from
// the last line rendered up to a line the caller names, so that a change made mid-frame
// lands on the lines the beam has not reached. Each call runs the ULA (or LoRes) stage,
// the tilemap, the Layer 2 fetch with the mixing by priority mode, and the sprites.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "machines/machine_types.hpp"
#include "next/layer2.hpp"
#include "next/lores.hpp"
#include "next/tilemap.hpp"
#include "next/video_lines.hpp"
#include "spectrum/video.hpp"

namespace korvale::machines::spectrum_next {

class SpectrumNext;

// `sprite_cover` flags that the mixing leaves for the sprite pass.
inline constexpr uint8_t kCoverBelow = 0x01;   // a layer pixel lies below the sprites
inline constexpr uint8_t kCoverAbove = 0x08;   // a layer pixel lies above them: no sprite pixel
inline constexpr uint8_t kCoverBehind = 0x80;  // with kCoverAbove: a sprite pixel shows `layer2_behind`

// Its line buffers (about 2 MB) are made by the first render, and the tilemap's kept lines
// (3 MB) by the first tilemap line: a machine built to decode a savestate into, or one
// that has not shown a frame yet, has not paid for them.
struct Compositor {
    static constexpr size_t kPixels = size_t(next::kFrameColumns) * next::kFrameLines;
    static constexpr size_t kMask = 256 * next::kDisplayLines;

    uint32_t rendered_to = 0;  // frame lines rendered this frame, 0-256
    std::array<uint8_t, next::kFrameLines> line_order{};  // NextREG 0x15 bits 4:2 each line had
    std::vector<uint8_t> pixel_source;
    std::vector<uint16_t> tile_line;
    std::vector<uint8_t> sprite_cover;
    // Lines whose `pixel_source` and `tile_line` rows hold only zeros: without the
    // tilemap they stay so, and clearing them again on every frame costs a whole memset.
    std::array<uint8_t, next::kFrameLines> lines_plain = [] {
        std::array<uint8_t, next::kFrameLines> all{};
        all.fill(1);
        return all;
    }();
    std::vector<uint8_t> layer2_behind;
    std::vector<uint8_t> ula_mask;
    std::vector<uint8_t> ula_mask_copy;
    std::vector<uint8_t> ula_rgb_saved;
    std::vector<uint8_t> ula_clear;
    next::Layer2Line layer2_line{};
    // Layer 2's palette resolved for the fetch, kept while the palette and NextREG 0x14
    // it was built from stay as they were.
    next::PaletteDerived<next::Layer2Lookup> layer2_lookup;
    // The same as the picture's pixel pairs of 320 × 256, with what all of its entries
    // share: their bits 49:48 ANDed and ORed, as of `layer2_pairs_seen`.
    next::PaletteDerived<next::Layer2Pairs> layer2_pairs;
    uint64_t layer2_pairs_seen = 0;
    uint8_t layer2_pairs_all = 0, layer2_pairs_some = 0;
    // LoRes' palette resolved with NextREG 0x14 and the fallback colour, kept likewise.
    next::PaletteDerived<next::LoResLookup, uint32_t> lores_lookup;
    // The tilemap's palette resolved with its transparent index, kept likewise.
    next::PaletteDerived<next::TileCells> tile_cells;
    next::TileLineCache tile_lines;
    // The debugger's layer toggles: a layer off is not shown, its registers untouched.
    LayerToggles layers{};
    // The picture slots' one-off screen page in place of the ULA's own.
    std::optional<uint8_t> screen_page_override;
    // The screen when it runs past the end of the memory: what lies beyond reads as 0xFF.
    std::vector<uint8_t> screen_scratch = std::vector<uint8_t>(0x4000, 0xFF);
    // The ULA's display lines as last drawn, reused while what they read stays the same.
    spectrum::NextUlaLineCache ula_lines;
    // A copper write within the beam's line: columns 0 .. split_to - 1 of `split_line`,
    // composed with what stood before the write, kept in `split_row` for the line's own
    // composition to leave as they are. `split_line` is the line after the last one
    // rendered while it is set.
    static constexpr uint32_t kNoSplit = UINT32_MAX;
    uint32_t split_line = kNoSplit;
    uint32_t split_to = 0;
    std::vector<uint8_t> split_row = std::vector<uint8_t>(size_t(next::kFrameColumns) * 3);

    // The frame begins again from its first line, whatever was kept of a split line.
    void restart_frame() {
        rendered_to = 0;
        split_line = kNoSplit;
    }

    // The buffers at their first contents, where the first render finds them absent.
    void make_buffers() {
        if (pixel_source.empty()) [[unlikely]] {
            pixel_source.assign(kPixels, 0);
            tile_line.assign(kPixels, 0);
            sprite_cover.assign(kPixels, 0);
            layer2_behind.assign(kPixels * 3, 0);
            ula_mask.assign(kMask, 1);
            ula_mask_copy.assign(kMask, 1);
            ula_rgb_saved.assign(kPixels * 3, 0);
            ula_clear.assign(kPixels, 1);
        }
    }
};

// The frame line the beam is on, 0-256, as every catch-up passes it.
uint16_t compositor_beam_line(const SpectrumNext& m);

// Renders lines `rendered_to` .. target - 1 into the machine's picture and moves
// `rendered_to` to target (at most 256). A target at or below `rendered_to` does nothing.
void compositor_render_lines(SpectrumNext& m, uint32_t target);

// The registers whose copper writes show from the pixel the beam is at rather than from
// the next line: the palette's entries and its choice for each layer, the global
// transparency colour and the fallback colour, which colour the pixels as they leave.
constexpr bool compositor_shows_at_pixel(uint8_t reg) {
    return reg == 0x14 || reg == 0x41 || reg == 0x43 || reg == 0x44 || reg == 0x4A;
}

// Before such a write of `value` to `reg`, made `at` pixel clocks (two a T-state) from the
// frame's start: the lines before the write's line are rendered, and of the write's line
// the columns before the write, where the write can change them, are composed as the
// registers stand and kept. So a line is composed once for each write within it that
// shows, in spans between the writes.
void compositor_write_at(SpectrumNext& m, int64_t at, uint8_t reg, uint8_t value);

// The ULA palette's entry that the border shows; none where it shows the fallback
// colour (the Timex hi-res paper that has no entry).
std::optional<uint8_t> ula_border_index(const SpectrumNext& m);

}  // namespace korvale::machines::spectrum_next
