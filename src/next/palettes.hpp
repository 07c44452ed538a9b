// The Next's eight palettes of 256 colours and the state of their write ports: NextREG
// 0x40 and 0x43 choose where writes go, 0x41 writes an 8-bit colour, 0x44 a 9-bit
// colour with its flags in two bytes, and the ULA+ port writes the top quarter of a ULA
// palette.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvale::next {

// Palette numbers: 0-3 the first palettes of the ULA, Layer 2, sprites and the tilemap,
// 4-7 their second palettes.
inline constexpr uint8_t kUlaFirstPalette = 0, kUlaSecondPalette = 4;

struct Palettes {
    // 8 × 256 entries: bits 8:0 RRRGGGBBB, bits 10:9 the flags of a 9-bit write (bit 10
    // the Layer 2 priority).
    std::vector<uint16_t> colours = default_colours();
    uint8_t palette_idx = 0;
    uint8_t palette_write_sel = 0;  // 0-7
    bool palette_sel = false;
    bool ula_palette_sel = false;
    bool sprite_palette_sel = false;
    bool palette_autoinc = true;
    uint8_t palette_sub_idx = 0;
    std::optional<uint8_t> palette_first_byte;
    uint8_t stored_palette_value = 0;

    uint16_t& entry(uint8_t palette, uint8_t index) { return colours[size_t(palette & 7) * 256 + index]; }
    uint16_t entry(uint8_t palette, uint8_t index) const { return colours[size_t(palette & 7) * 256 + index]; }
    // The entry that the next write goes to.
    uint16_t target() const { return entry(palette_write_sel, palette_idx); }

    // NextREG 0x41: RRRGGGBB, the third blue bit the OR of the other two. Both writes
    // are inline: a copper or a palette loop makes them on every line.
    void palette_write_8bit(uint8_t b) {
        entry(palette_write_sel, palette_idx) = colour_8bit(b);
        if (palette_autoinc) ++palette_idx;
        restart_pair();
    }
    // NextREG 0x44: the first byte of a pair is held, the second writes the entry.
    void palette_write_9bit(uint8_t b) {
        const std::optional<uint16_t> colour = colour_9bit(b);
        if (!colour) {
            palette_first_byte = b;
            stored_palette_value = b;
            palette_sub_idx = 1;
            return;
        }
        entry(palette_write_sel, palette_idx) = *colour;
        if (palette_autoinc) ++palette_idx;
        restart_pair();
    }
    // The entry a NextREG 0x41 write of `b` makes.
    static constexpr uint16_t colour_8bit(uint8_t b) { return uint16_t(b * 2 + ((b & 3) ? 1 : 0)); }
    // The entry a NextREG 0x44 write of `b` makes now; none for the first byte of a pair.
    std::optional<uint16_t> colour_9bit(uint8_t b) const {
        if (palette_sub_idx == 0) return std::nullopt;
        return uint16_t((b & 1) | palette_first_byte.value_or(0) << 1 | (b >> 6) << 9);
    }
    // NextREGs 0x40 and 0x43 drop a pair's unwritten first byte.
    void restart_pair() {
        palette_sub_idx = 0;
        palette_first_byte.reset();
    }
    // The ULA+ port: GGGRRRBB into entry 0xC0 + `index` of a ULA palette.
    void ulaplus_palette_write(uint8_t index, uint8_t g);

    // The two ULA palettes start with the Spectrum's sixteen colours, ink and paper alike.
    static std::vector<uint16_t> default_colours();

    template <class V>
    void visit(V& v) {
        v("colours", colours), v("palette_idx", palette_idx), v("palette_write_sel", palette_write_sel);
        v("palette_sel", palette_sel), v("ula_palette_sel", ula_palette_sel);
        v("sprite_palette_sel", sprite_palette_sel), v("palette_autoinc", palette_autoinc);
        v("palette_sub_idx", palette_sub_idx), v("palette_first_byte", palette_first_byte);
        v("stored_palette_value", stored_palette_value);
    }
};

// A 9-bit colour RRRGGGBBB as the ULA+ port reads it back, GGGRRRBB.
constexpr uint8_t ulaplus_colour(uint16_t entry) {
    return uint8_t(((entry >> 3) & 7) << 5 | ((entry >> 6) & 7) << 2 | ((entry >> 1) & 3));
}

}  // namespace korvale::next
