// The ULA picture: screen memory with its border and attribute change logs turned into
// RGB pixels, and the raster record every model keeps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvale::spectrum {

// Raster constants of one model's video timing. Counts are in half T-states on the
// classic models (two per T-state).
struct VideoTiming {
    uint16_t hc_max = 447;
    uint16_t vc_max = 311;
    uint16_t int_hc = 116;
    uint16_t int_vc = 0;
    uint32_t active_start_in_line = 60;
    uint16_t min_hactive = 128;

    // T-states in one frame: (hc_max - hc_max / 2) per line, vc_max + 1 lines.
    uint32_t frame_tstates() const {
        return uint32_t(hc_max - hc_max / 2) * (uint32_t(vc_max) + 1);
    }

    template <class V>
    void visit(V& v) {
        v("hc_max", hc_max);
        v("vc_max", vc_max);
        v("int_hc", int_hc);
        v("int_vc", int_vc);
        v("active_start_in_line", active_start_in_line);
        v("min_hactive", min_hactive);
    }
};

// The 48K timing: 224 T-states a line, 312 lines, 69,888 T-states a frame.
inline constexpr VideoTiming kTiming48k{};

// The raster position. Field order is the savestate order.
struct UlaRaster {
    uint16_t hc = 0;  // half T-states into the line
    uint16_t vc = 0;
    uint32_t frame = 0;
    VideoTiming timing;
    bool frame_complete = false;
    uint32_t last_advance_from = 0;

    template <class V>
    void visit(V& v) {
        v("hc", hc);
        v("vc", vc);
        v("frame", frame);
        v("timing", timing);
        v("frame_complete", frame_complete);
        v("last_advance_from", last_advance_from);
    }
};

// Shape of an output picture, in output pixels unless said otherwise.
struct FrameGeometry {
    uint32_t stride;         // pixels per output row
    uint32_t height;         // rows
    uint32_t left;           // width of the left border
    uint32_t top;            // rows of top border
    uint32_t active_width;   // display area width in output pixels
    uint32_t active_height;  // display rows
    uint32_t scale;          // output pixels per ULA pixel, horizontally

    size_t buffer_bytes() const { return size_t(stride) * height * 3; }
};

inline constexpr FrameGeometry kClassicGeometry{352, 296, 48, 56, 256, 192, 1};
inline constexpr FrameGeometry kNextGeometry{640, 256, 64, 32, 512, 192, 2};

// One border colour change. The first entry of a list holds the colour in force at the
// start of the frame; its time is not consulted.
struct BorderEvent {
    uint32_t time = 0;  // T-states since the start of the frame
    uint8_t colour = 0;  // bits 0-2

    template <class V>
    void visit(V& v) {
        v("time", time);
        v("colour", colour);
    }
};

// One write into an attribute area during the frame. `previous` is the byte the write
// replaced: the renderer undoes the frame's writes with it to recover the attributes as
// they stood when the frame began, so cells drawn before a write show the old value.
struct AttrEvent {
    uint32_t time = 0;  // T-states since the start of the frame
    uint16_t index = 0;  // 0-767, offset into the attribute area
    uint8_t page = 0;    // memory page written
    uint8_t value = 0;   // byte written
    uint8_t previous = 0;  // byte it replaced

    template <class V>
    void visit(V& v) {
        v("time", time);
        v("index", index);
        v("page", page);
        v("value", value);
        v("previous", previous);
    }
};

// ULA+ palette of the classic 48K and 128K: bytes G2 G1 G0 R2 R1 R0 B1 B0,
// entry = CLUT * 16 + (0-7 ink, 8-15 paper).
struct UlaPlusPalette {
    bool enabled = false;
    std::array<uint8_t, 64> palette{};

    template <class V>
    void visit(V& v) {
        v("enabled", enabled);
        v("palette", palette);
    }
};

// What the Next's compositor hands the renderer for each line range.
struct NextUlaState {
    std::array<uint16_t, 256> palette{};  // low 9 bits RGB333 (R 8-6, G 5-3, B 2-0)
    uint8_t clip_x1 = 0, clip_x2 = 255, clip_y1 = 0, clip_y2 = 191;  // inclusive
    uint8_t transparent = 0xE3;  // RRRGGGBB; entry is transparent when (rgb333 >> 1) equals it
    uint8_t fallback_r = 0, fallback_g = 0, fallback_b = 0;
    uint8_t timex_mode = 0;  // 0 standard, 1 second screen, 2 hi-colour, 6 hi-res
    uint8_t hires_ink = 0;   // 0-7
    uint8_t ink_mask = 0;    // ULANext ink mask
    uint8_t scroll_y = 0;
    uint8_t scroll_x = 0;
    bool enabled = true;
    bool ulanext = false;
    bool ulaplus = false;
    uint8_t hires_shift = 0;  // 0 or 1
    // The display area is drawn over by a later stage wherever it could show: it takes
    // the fallback colour and mask 1 without reading the screen.
    bool display_fallback = false;

    friend bool operator==(const NextUlaState&, const NextUlaState&) = default;
};

inline constexpr size_t kNextMaskBytes = 256 * 192;

// The palette indices of a Next ULA cell's ink and paper; an irregular ULANext ink mask
// leaves the paper without an entry, and it shows as transparent.
struct NextUlaIndices {
    uint8_t ink = 0, paper = 0;
    bool has_paper = true;
};
// An attribute's ink and paper under ULANext (with its ink mask), ULA+ or the standard
// rule, where FLASH swaps them in the flash phase.
NextUlaIndices next_attribute_indices(bool ulanext, bool ulaplus, uint8_t ink_mask, uint8_t attr, bool flash_phase);
// The hi-res mode's colours: the attribute its colour c stands for (BRIGHT, ink c, paper
// the complement) under ULANext, else the standard rule's, which ULA+ keeps here too.
NextUlaIndices next_hires_indices(bool ulanext, uint8_t ink_mask, uint8_t c);
// The border's palette index (border colour 0-7), none where it has no entry: in the
// hi-res mode (Timex mode 6) the border is the paper.
std::optional<uint8_t> next_border_index(bool ulanext, bool ulaplus, uint8_t ink_mask, uint8_t timex_mode,
                                         uint8_t hires_ink, uint8_t border);

// One RGB colour.
struct Rgb {
    uint8_t r, g, b;
    friend bool operator==(Rgb, Rgb) = default;
};

// The 16 classic colours, indexed by colour + 8 * BRIGHT.
extern const std::array<Rgb, 16> kClassicColours;
// 3-bit component expansion: v * 255 / 7 rounded.
extern const std::array<uint8_t, 8> kExpand3;
// RGB333 (R 8-6, G 5-3, B 2-0) to RGB.
extern const std::array<Rgb, 512> kRgb333;
// A ULA+ palette byte to RGB.
Rgb ulaplus_rgb(uint8_t byte);

// The Next's display lines as last drawn. A line keeps what it read of the screen, the
// state it was decoded under and its palette index for each half pixel; it is decoded
// again only where those change, and coloured again from the kept indices only where
// an entry it shows, NextREG 0x14, the fallback colour or its part of the clip window
// changed. Each line keeps its
// own state and colours: a copper that rewrites the palette on every line, or a frame
// whose palette changes part way down, finds its lines as they were a frame before.
struct NextUlaLineCache {
    static constexpr size_t kLines = 192, kRowBytes = 512 * 3, kReadBytes = 64, kCodes = 512;
    // A half pixel's code: a palette index, or the fallback colour.
    static constexpr uint16_t kFallbackCode = 0x100;

    std::array<bool, kLines> valid{};
    // The line has a flashing cell: only such lines go stale when the phase turns.
    std::array<bool, kLines> flashes{};
    std::array<bool, kLines> flash_phase{};
    std::array<std::array<uint8_t, kReadBytes>, kLines> read{};
    // The state each line was decoded under, packed into one word: its palette, NextREG
    // 0x14, fallback colour and clip window left out, since those only colour the indices.
    std::array<uint64_t, kLines> decoded_under{};
    std::vector<uint16_t> codes = std::vector<uint16_t>(kLines * kCodes);
    // The colours each line was drawn in: the palette as it stood (only the entries in
    // `used` count), NextREG 0x14 and the fallback colour, and its span of the clip window.
    std::vector<uint16_t> palette = std::vector<uint16_t>(kLines * 256);
    std::array<std::array<uint64_t, 4>, kLines> used{};
    std::array<uint32_t, kLines> colour_key{};
    std::array<uint32_t, kLines> clip_span{};
    // The colouring each call starts under (palette and key) gets a number, a new one
    // whenever it differs from the last call's: a line drawn under the current number
    // stands with one comparison, and only lines under an older one look at their entries.
    std::array<uint16_t, 256> shade_palette{};
    int64_t shade_key = -1;
    uint64_t shade_id = 0;
    std::array<uint64_t, kLines> line_shade{};
    std::vector<uint8_t> rgb = std::vector<uint8_t>(kLines * kRowBytes);
    std::vector<uint8_t> mask = std::vector<uint8_t>(kLines * 256);
    // Each code's colour (RGB in bits 23:0, bit 24 the mask), kept with the palette
    // and the key it was made from and made again entry by entry.
    std::array<uint32_t, 257> colours{};
    std::array<uint16_t, 256> colours_from{};
    int64_t colours_key = -1;
    uint64_t colours_shade = 0;
};

struct UlaRenderInput {
    std::span<const uint8_t> memory;  // bitmap at 0, attributes at 0x1800 (Next: second screen at 0x2000)
    uint8_t page = 5;                 // page tag of the memory shown
    std::span<const BorderEvent> border;
    std::span<const AttrEvent> attrs;  // every attribute write of the frame so far, in time order
    uint32_t tstates_per_line = 224;
    int32_t attr_time_offset = 0;  // added to the start of every display line
    uint32_t frame_counter = 0;    // bit 4 sets the flash phase
    const UlaPlusPalette* ulaplus = nullptr;  // classic only
    const NextUlaState* next = nullptr;       // Next only
    std::span<uint8_t> mask;  // Next: 256 * 192 bytes, 0 for a ULA pixel, 1 for fallback
    NextUlaLineCache* next_lines = nullptr;  // Next only, and only consulted with no attribute log
    uint32_t first_row = 0;
    uint32_t end_row = 296;
};

// Draws rows first_row .. end_row - 1 into `out` (stride * height RGB pixels). Allocates
// nothing. The caller keeps to the geometry: attribute indices below 768, memory that
// holds every address the mode reads, an output buffer of the geometry's size, a mask of
// exactly kNextMaskBytes and the Next's own geometry when a NextUlaState is given, a
// non-zero scale.
void render_ula_frame(std::span<uint8_t> out, const FrameGeometry& geometry, const UlaRenderInput& in);

}  // namespace korvale::spectrum
