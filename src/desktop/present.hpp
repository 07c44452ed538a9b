// How the emulated picture is laid into the display canvas, free of any drawing
// technique: the letterbox rectangle, nearest-pixel scaling, which destination rows are
// scanline gaps and how a gap darkens a colour. The OpenGL presenter and the
// device-context painter both follow these rules, and the tests hold each of them to
// the same pixels. Also the pure half of the device-context painter: its scale cache
// and the static-noise screen's pixels and text layout.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "machines/machine_kind.hpp"

namespace korvale::desktop {

// The part of the canvas that shows the frame; top-left origin, y down.
struct PresentRect {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const PresentRect&, const PresentRect&) = default;
};

// The frame width that sets the proportions: the Next carries two pixels across for
// each Spectrum pixel, so its 640-wide frame presents as 320 wide.
uint64_t proportion_width(uint64_t frame_width, machines::MachineKind kind);

// Where a frame of fw × fh lands in a canvas of dw × dh. With the aspect kept the
// leftover is split evenly, an odd pixel going right of or below the picture; without
// it, or for a frame without size, the frame fills the canvas.
PresentRect present_rect(uint32_t dw, uint32_t dh, uint64_t fw, uint64_t fh, machines::MachineKind kind,
                         bool maintain_aspect);

// The source column or row that destination index `i` of a `dst`-long span samples.
uint32_t source_index(uint32_t i, uint32_t src, uint32_t dst);

// Whether destination row `r` of a rectangle `height` rows tall repeats the source row
// of the row above it, and so is darkened. Never with weight 0.
bool is_scanline_gap(uint32_t r, uint32_t fh, uint32_t height, uint8_t weight);

// An 8-bit colour component in a gap row: quantised to eight levels and darkened by
// the weight (1 to 3). Any other weight leaves it as it is.
uint8_t scanline_component(uint8_t v, uint8_t weight);

// scanline_component for every 8-bit value.
std::array<uint8_t, 256> gap_table(uint8_t weight);

// The device-context painter's mapping from the canvas to the frame and its canvas-sized
// RGBA picture, kept from paint to paint while the inputs stay the same.
struct ScaleKey {
    uint32_t dw = 0;
    uint32_t dh = 0;
    uint64_t fw = 0;
    uint64_t fh = 0;
    uint64_t sw = 0;
    bool maintain_aspect = false;
    uint8_t weight = 0;
    friend bool operator==(const ScaleKey&, const ScaleKey&) = default;
};

struct RowMap {
    uint32_t source = 0;
    bool gap = false;
};

// The source column of each of `width` destination columns and the source row of each
// of `height` destination rows, with whether the row is a scanline gap: the mapping both
// painters draw by.
void scale_maps(uint32_t fw, uint32_t fh, uint32_t width, uint32_t height, uint8_t weight,
                std::vector<uint32_t>& columns, std::vector<RowMap>& rows);

// A canvas pixel as the window system draws it without conversion: one native 32-bit
// word, 0xFFRRGGBB (blue in the lowest byte on this little-endian host).
constexpr uint32_t canvas_pixel(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

struct ScaleCache {
    ScaleKey key;
    PresentRect rect;
    std::vector<uint32_t> column_map;
    std::vector<RowMap> row_map;
    std::vector<uint32_t> pixels;  // dw × dh canvas pixels, rows top first
    std::vector<uint32_t> line;  // one source row converted, fw long
};

// What one frame-screen paint draws from.
struct FrameInput {
    std::span<const uint8_t> rgb;  // fw × fh × 3 bytes at least
    uint64_t fw = 0;
    uint64_t fh = 0;
    machines::MachineKind kind = machines::MachineKind::Spectrum48K;
    bool maintain_aspect = true;
    uint8_t weight = 0;
};

// Brings the cache's picture (canvas pixels) up to date for a canvas of dw × dh; false when there is
// nothing to draw (an unusable frame, an empty canvas or an empty rectangle). An unusable
// frame leaves the cache as it was.
bool render_frame(ScaleCache& cache, const FrameInput& frame, uint32_t dw, uint32_t dh);

// The static-noise screen. The grey of 2 × 2 block (bx, by) for a paint's seed, 8 to 167.
uint8_t noise_grey(uint32_t bx, uint32_t by, uint32_t seed);

// The seed of static paint number `count` (from 0).
uint32_t noise_seed(uint32_t count);

// A w × h RGBA picture of noise blocks, clipped at the right and bottom edges.
std::vector<uint8_t> static_noise(uint32_t w, uint32_t h, uint32_t seed);

// Point sizes and margin of the static screen's text for a canvas h pixels tall.
struct StaticTextSizes {
    int title = 0;
    int line = 0;
    int margin = 0;
    friend bool operator==(const StaticTextSizes&, const StaticTextSizes&) = default;
};
StaticTextSizes static_text_sizes(int h);

// The message's lines to show under "No Input": split at line feeds, a carriage return
// before one dropped, empty lines left out.
std::vector<std::string> message_lines(std::string_view message);

}  // namespace korvale::desktop
