// The Next's hardware sprites: the attribute and pattern stores with their upload paths,
// the list of visible sprite instances (anchors and the relatives that follow them), the
// pass that draws them over the mixed frame, and the status read of port 0x303B.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "next/nextregs.hpp"

namespace korvale::next {

// One visible sprite as the pass draws it, in slot order.
struct SpriteInstance {
    uint8_t pattern = 0;  // 7 bits: a 128-byte half pattern; an 8-bit pattern is pattern / 2
    uint16_t x = 0;       // 9 bits
    uint16_t y = 0;       // 9 bits
    uint8_t slot = 0;     // 0-127
    uint8_t palette_offset = 0;
    uint8_t x_scale = 0, y_scale = 0;  // 0-3: ×1, ×2, ×4, ×8
    bool rotate = false, mirror_x = false, mirror_y = false;
    bool four_bit = false;
    bool attr4_bit5 = false;  // the slot's own attribute 4 bit 5 (5-byte sprites)
};

// The visible sprites in slot order, at most 128.
struct SpriteList {
    std::array<SpriteInstance, 128> items{};
    uint32_t count = 0;
    std::span<const SpriteInstance> view() const { return {items.data(), count}; }
};
SpriteList resolve_sprites(std::span<const uint8_t> attr);

struct SpriteLook;
struct SpriteCanvas;

struct Sprites {
    std::vector<uint8_t> attr = std::vector<uint8_t>(1024, 0);  // 8 bytes a slot, bytes 0-4 used
    std::vector<uint8_t> pattern = std::vector<uint8_t>(16384, 0);
    uint16_t attr_index = 0;     // 0-0x3FF, where the next port 0x57 byte goes
    uint16_t pattern_index = 0;  // 0-0x3FFF, where the next port 0x5B byte goes
    uint8_t transparent_index = 0xE3;
    uint8_t mirror_index = 7;    // the attribute the NextREGs write, 7 after NextREG 0x34
    uint8_t mirror_sprite = 0;   // the sprite number NextREG 0x34 wrote, all 8 bits
    bool mirror_inc = false;
    bool mirror_tie = false;
    ClipWindow clip{};
    uint8_t clip_idx = 0;

    // Port 0x303B: the upload indices from a sprite number (bit 7 the pattern half).
    void set_upload_indices(uint8_t v) {
        pattern_index = uint16_t((v & 0x3F) * 256 + (v & 0x80));
        attr_index = uint16_t((v & 0x7F) * 8);
    }
    // Port 0x57: one attribute byte at the upload index.
    void sprite_attr_upload(uint8_t v);
    // Port 0x5B: one pattern byte at the upload index.
    void sprite_pattern_upload(uint8_t v);
    // NextREG 0x34: the sprite the attribute NextREGs write.
    void select_mirror_sprite(uint8_t v);
    // NextREGs 0x35-0x39 and 0x75-0x79: attribute `mirror_index` of the selected sprite.
    void sprite_attr_write_nextreg(uint8_t v);
    // Port 0x303B: bit 0 two opaque sprite pixels meet, bit 1 a line holds more sprite
    // pixels than a line's time draws. `line_t_states` is hc_max - hc_max / 2.
    uint8_t status(uint32_t line_t_states) const;

    // The visible sprites, rebuilt whenever `attr` differs from what they were built from.
    const SpriteList& visible() const;
    // The same, with the items that have a line in frame lines first..end - 1 (end at
    // most 256) as bit k for item k.
    const SpriteList& visible(uint32_t first, uint32_t end, std::array<uint64_t, 2>& meeting) const;

    // Every change to `pattern` moves this on; code that writes the pattern store
    // directly calls touched() so that the status read never answers for older patterns.
    uint32_t revision = 0;
    void touched() { ++revision; }

    template <class V>
    void visit(V& v) {
        v("attr", attr), v("pattern", pattern), v("transparent_index", transparent_index);
        v("attr_index", attr_index), v("pattern_index", pattern_index), v("mirror_index", mirror_index);
        v("mirror_inc", mirror_inc), v("mirror_sprite", mirror_sprite), v("mirror_tie", mirror_tie);
        touched();  // a visit may be a load
    }

private:
    // Compositor calls come once a line and software polls the status port in loops,
    // while the sprites change seldom: both answers are kept until what they read changes.
    struct ListCache {
        std::vector<uint8_t> attr;
        SpriteList list;
        uint64_t builds = 0;  // times `list` was built, so a pass line can tell it is the same
        // Bit k of a line's pair of words: list item k has a line there, so a pass visits
        // only the sprites that meet its lines.
        std::array<std::array<uint64_t, 2>, 256> on_line{};
    };
    struct StatusCache {
        std::vector<uint8_t> attr;
        uint32_t revision = 0;
        uint8_t transparent_index = 0;
        uint32_t line_t_states = 0;
        uint8_t value = 0;
    };
    // The pass's lines as last drawn, apart from the layers above: where a line's sprites,
    // the pattern bytes their rows read and the pass's settings are as they were, the
    // colour each screen pixel was left with stands. A layer above only masks a pixel, so
    // the line is put from this alone, whichever sprite drew a pixel last.
    struct PassLine {
        uint64_t generation = 0;          // the settings it was drawn with, 0 none
        uint64_t list_builds = 0;         // the list its sprites were items of
        std::array<uint64_t, 2> on{};     // and which items they were
        std::vector<uint64_t> drawn;      // its sprites in drawing order, packed
        std::vector<uint16_t> rows_at;    // the sixteen-byte runs of `pattern` they read
        std::vector<std::array<uint64_t, 2>> rows;
        std::array<uint64_t, 5> shows{};  // bit p: screen pixel p holds a sprite's colour
        std::array<uint8_t, 320 * 6> rgb{};  // each screen pixel's two frame columns as drawn
    };
    struct PassCache {
        uint64_t generation = 0;
        uint8_t transparent_index = 0, layer_control = 0;
        ClipWindow clip{};
        std::array<uint16_t, 256> palette{};
        std::vector<uint8_t> rgb9;
        std::vector<PassLine> lines;
    };
    mutable ListCache list_cache;
    mutable StatusCache status_cache;
    mutable PassCache pass_cache;

    friend void sprite_pass(const Sprites& sprites, const SpriteLook& look, const SpriteCanvas& canvas,
                            uint32_t first_line, uint32_t end_line);
};

// What the sprite pass reads and writes of the compositor's frame. Every span covers the
// whole 640 × 256 frame, indexed line × 640 + column (three bytes a pixel for the colours).
struct SpriteCanvas {
    std::span<uint8_t> frame_rgb;            // 491,520 bytes: R, G, B
    std::span<const uint8_t> sprite_cover;   // 163,840 flags: bit 3 a layer above, bit 7 show layer2_behind
    std::span<const uint8_t> layer2_behind;  // 491,520 bytes: R, G, B
    std::span<const uint8_t> rgb9;           // the R, G, B of each 9-bit colour; empty: the Next's own levels
};

// The settings of the pass, read once per call.
struct SpriteLook {
    uint8_t layer_control = 0;           // NextREG 0x15: bit 1 over the border, bit 5 clip in frame, bit 6 slot 0 on top
    ClipWindow clip{};                   // NextREG 0x19
    std::span<const uint16_t> palette;   // the 256 entries of the sprite palette in use, bits 8:0 the colour
};

// The last stage of a compositor call: draws the visible sprites into frame lines
// first_line .. end_line - 1 (end_line at most 256) where `sprite_cover` lets them.
void sprite_pass(const Sprites& sprites, const SpriteLook& look, const SpriteCanvas& canvas, uint32_t first_line,
                 uint32_t end_line);

}  // namespace korvale::next
