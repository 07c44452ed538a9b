// The compositor's stages over whole frame lines (see compositor.hpp). catch_up() in
// spectrum_next.hpp renders to the beam before every write that shows; a write on a line
// already drawn costs one multiplication and compare (render_line_past).
//
// The mixing applies no per-pixel reckoning: kMixRules holds, for each priority mode, a
// constant table of what shows, what stays and the sprites' cover flags, and for each
// Layer 2 state whether the stages below matter at all. A line is mixed in three spans
// (border, display, border). Shortcuts: a one-line call fetches Layer 2 first, and where
// every pixel takes Layer 2's colour by the table, the ULA, LoRes and tilemap stages are
// never run (layer2_covers, mix_covered); where no entry of Layer 2's palette is
// transparent and all decide alike, a 320 × 256 line goes from memory straight into the
// picture with no fetch and no mixing (layer2_put_row); without the tilemap a line mixes
// by the ULA mask alone. Blend modes 6 and 7 have their own line mixer (blend_line).
#include "machines/spectrum_next/compositor.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>

#include "machines/spectrum_next/spectrum_next.hpp"
#include "next/lores.hpp"
#include "next/tilemap.hpp"
#include "next/timing.hpp"
#include "next/sprites.hpp"

namespace korvale::machines::spectrum_next {

namespace {

using next::kDisplayLeft;
using next::kDisplayRight;
using next::kFrameColumns;
using spectrum::Rgb;

constexpr size_t kRowBytes = size_t(kFrameColumns) * 3;

// For priority modes 0-5: the ULA side's flags, Layer 2's, and whether the ULA lies
// over Layer 2 (0 Layer 2 over it).
struct Order {
    uint8_t ula, layer2, ula_over;
};
constexpr std::array<Order, 6> kLayerOrder{{{1, 1, 0}, {1, 8, 0}, {1, 1, 1}, {8, 8, 0}, {8, 1, 8}, {8, 8, 8}}};

constexpr uint16_t pack(uint32_t r, uint32_t g, uint32_t b) { return uint16_t(r << 6 | g << 3 | b); }

// What one call reads once: the registers and toggles that decide every line.
struct Frame {
    const LayerToggles& layers;
    uint8_t nr68;
    bool ula_off;       // NextREG 0x68 bit 7
    bool tilemap_on;    // NextREG 0x6B bit 7 and the toggle
    bool border_opaque;
    bool wide;          // Layer 2 in 320 × 256 or 640 × 256
    uint16_t fallback;  // nine bits
    Rgb fallback_rgb;
    uint8_t tile_control;
};

// What the mixing does with one frame column, by the few inputs that decide it: the
// cover flags for the sprite pass in each of the low two bytes (a pair's two columns),
// then whether Layer 2's colour shows, whether the first stages' pixel stays, and
// whether a sprite shows Layer 2 behind it. One table per call takes the place of the
// same reckoning on every pixel.
inline constexpr uint32_t kMixWon = 0x10000, kMixKeep = 0x20000, kMixBehind = 0x40000;
// In `any`: the rule holds whatever the first stages left, so they need not be read.
inline constexpr uint32_t kMixAny = 0x80000;

// Indexed by Layer 2's opacity (bit 0) and priority (bit 1), as a pixel's top byte has
// them, then the first stages' source (two bits) and the ULA mask in the display area or
// the tile's opacity in the border.
inline constexpr size_t kMixRuleCount = 0x20;
struct MixRules {
    std::array<uint32_t, kMixRuleCount> inside{}, border{};
    // By Layer 2's two bits alone.
    std::array<uint32_t, 4> inside_any{}, border_any{};
};

constexpr uint32_t mix_index(next::Layer2Pixel pixel, uint32_t source, bool second) {
    return pixel >> 24 | (source & 3) << 2 | uint32_t(second) << 4;
}
static_assert(next::kLayer2Opaque == 1u << 24 && next::kLayer2Priority == 1u << 25);

constexpr uint32_t mix_rule(uint8_t flags, bool won, bool keep, bool behind) {
    return uint32_t(flags) * 0x0101 | (won ? kMixWon : 0) | (keep ? kMixKeep : 0) | (behind ? kMixBehind : 0);
}

// For each of Layer 2's four states, the rule when every source and mask give the same.
constexpr std::array<uint32_t, 4> rules_any(const std::array<uint32_t, kMixRuleCount>& rule) {
    std::array<uint32_t, 4> any{};
    for (uint32_t bits = 0; bits < 4; ++bits) {
        bool same = true;
        for (uint32_t i = bits; i < kMixRuleCount; i += 4) same = same && rule[i] == rule[bits];
        any[bits] = same ? rule[bits] | kMixAny : 0;
    }
    return any;
}

constexpr MixRules mix_rules(Order order, bool border_opaque) {
    MixRules r;
    const bool ula_blocks = order.ula_over != 0;
    for (uint32_t s = 0; s < 4; ++s) {
        for (uint32_t bits = 0; bits < 8; ++bits) {
            const bool second = bits & 4, priority = bits & 2, opaque = bits & 1;
            const uint8_t layer2_flags = priority ? kCoverAbove : order.layer2;
            {
                const bool has_ula = s != next::kSourceFallback && !(s == next::kSourceUla && second);
                const bool won = opaque && (priority || !(has_ula && ula_blocks));
                const uint8_t flags = uint8_t((has_ula ? order.ula : 0) | (won ? layer2_flags : 0));
                r.inside[mix_index(uint32_t(priority) << 25 | uint32_t(opaque) << 24, s, second)] =
                    mix_rule(flags, won, has_ula && !won, false);
            }
            const bool has_ula = s == next::kSourceTile || (s == next::kSourceUla && border_opaque);
            const bool won = opaque && (priority || !(has_ula && ula_blocks));
            uint8_t flags = uint8_t((has_ula ? order.ula : 0) | (won ? layer2_flags : 0));
            bool behind = false;
            if (has_ula && !second) {
                // The ULA's own border never hides sprites; only Layer 2 above them does,
                // and then shows under a sprite even where the border was drawn over it.
                flags = opaque ? layer2_flags : 0;
                if ((flags & kCoverAbove) && !won) flags |= kCoverBehind, behind = true;
            }
            r.border[mix_index(uint32_t(priority) << 25 | uint32_t(opaque) << 24, s, second)] =
                mix_rule(flags, won, has_ula && !won, behind);
        }
    }
    r.inside_any = rules_any(r.inside);
    r.border_any = rules_any(r.border);
    return r;
}

// Every priority mode's rules, by whether the border is opaque.
constexpr auto kMixRules = [] {
    std::array<std::array<MixRules, 2>, kLayerOrder.size()> all{};
    for (size_t mode = 0; mode < all.size(); ++mode)
        for (uint32_t b = 0; b < 2; ++b) all[mode][b] = mix_rules(kLayerOrder[mode], b != 0);
    return all;
}();

// Whether an opaque Layer 2 pixel with priority bits `bits` (its top byte) decides its
// column alone, as layer2_covers takes it.
bool layer2_stands(const MixRules& rules, uint32_t bits) {
    constexpr uint32_t need = kMixAny | kMixWon;
    const auto alone = [](uint32_t e) { return (e & (need | kMixKeep | kMixBehind)) == need; };
    return alone(rules.inside_any[bits]) && alone(rules.border_any[bits]);
}

// Whether a fetched wide Layer 2 line decides every pixel of its frame line whatever the
// first stages drew there: each pixel's rule, in the display area and the border alike,
// reads nothing of them, stores Layer 2's colour and leaves nothing behind a sprite.
bool layer2_covers(const next::Layer2Line& line, const MixRules& rules) {
    uint32_t all = ~0u, some = 0;
    for (const next::Layer2Pixel p : line) all &= p, some |= p;
    if (!(all & next::kLayer2Opaque)) return false;
    const bool plain = layer2_stands(rules, 1), priority = layer2_stands(rules, 3);
    return (plain && priority) || (plain && !(some & next::kLayer2Priority)) ||
           (priority && (all & next::kLayer2Priority));
}

// Where every Layer 2 pixel of 320 × 256 that the palette can give decides its column
// alone and leaves the same cover flags: the rule for its priority bits (1 or 3), or
// nothing.
std::optional<uint32_t> layer2_rows_decide(uint8_t all, uint8_t some, const MixRules& rules) {
    if (!(all & 1)) return std::nullopt;
    if (!(some & 2)) return layer2_stands(rules, 1) ? std::optional<uint32_t>(1) : std::nullopt;
    if (all & 2) return layer2_stands(rules, 3) ? std::optional<uint32_t>(3) : std::nullopt;
    const bool same = uint8_t(rules.inside_any[1]) == uint8_t(rules.inside_any[3]) &&
                      uint8_t(rules.border_any[1]) == uint8_t(rules.border_any[3]);
    return same && layer2_stands(rules, 1) && layer2_stands(rules, 3) ? std::optional<uint32_t>(1) : std::nullopt;
}

// The cover flags of a line that layer2_put_row put, by the rule for priority bits `bits`.
void cover_put_row(Compositor& c, uint32_t line, const MixRules& rules, uint32_t bits) {
    uint8_t* cover = c.sprite_cover.data() + size_t(line) * kFrameColumns;
    const uint8_t border = uint8_t(rules.border_any[bits]);
    if (line < next::kDisplayTop || line >= next::kDisplayBottom) {
        std::memset(cover, border, kFrameColumns);
        return;
    }
    std::memset(cover, border, kDisplayLeft);
    std::memset(cover + kDisplayLeft, uint8_t(rules.inside_any[bits]), kDisplayRight - kDisplayLeft);
    std::memset(cover + kDisplayRight, border, kFrameColumns - kDisplayRight);
}

// A line whose Layer 2 pixels all decide their columns alone (layer2_covers): each takes
// Layer 2's colour and the cover flags of its priority, in the display area and the
// border alike.
template <uint32_t step>
void mix_covered(Compositor& c, uint8_t* row, uint32_t line, const MixRules& rules) {
    const size_t at = size_t(line) * kFrameColumns;
    uint8_t* cover = c.sprite_cover.data() + at;
    const next::Layer2Pixel* layer2 = c.layer2_line.data();
    const auto span = [&](const std::array<uint32_t, 4>& any, uint32_t from, uint32_t to) {
        for (uint32_t k = from; k < to; k += step) {
            const next::Layer2Pixel p = layer2[k];
            next::put_word<step>(row, k, p & next::kLayer2Rgb);
            if constexpr (step == 2) {
                const uint16_t both = uint16_t(any[p >> 24]);
                std::memcpy(cover + k, &both, 2);
            } else {
                cover[k] = uint8_t(any[p >> 24]);
            }
        }
    };
    if (line < next::kDisplayTop || line >= next::kDisplayBottom) {
        span(rules.border_any, 0, kFrameColumns);
        return;
    }
    span(rules.border_any, 0, kDisplayLeft);
    span(rules.inside_any, kDisplayLeft, kDisplayRight);
    span(rules.border_any, kDisplayRight, kFrameColumns);
}

// Priority modes 0-5 over frame columns from..to - 1 of one line, all inside the
// display area or all outside it. With `step` 2 every stage's output is the same for
// the two frame columns of each pair, so one reckoning serves both. `plain` when the
// line's `pixel_source` and `tile_line` rows hold only zeros.
template <bool inside, uint32_t step, bool wide>
void mix_span(const Frame& frame, Compositor& c, uint8_t* row, uint32_t line, const uint8_t* mask, Order order,
              const MixRules& rules, uint32_t from, uint32_t to, bool layer2_clear, bool plain) {
    // A copy: the picture's byte stores could otherwise alias every field.
    const Frame f = frame;
    const uint32_t fallback = next::rgb_word(f.fallback_rgb);
    const size_t at = size_t(line) * kFrameColumns;
    const uint8_t* source = c.pixel_source.data() + at;
    const uint16_t* cells = c.tile_line.data() + at;
    uint8_t* cover = c.sprite_cover.data() + at;
    uint8_t* behind = c.layer2_behind.data() + at * 3;
    const next::Layer2Pixel* layer2 = c.layer2_line.data();
    if (!inside && plain && (!wide || layer2_clear)) {
        // Nothing of the first stages lies over the sprites in the border, and there
        // Layer 2 shows nothing: the fallback colour stands for a border not drawn.
        std::memset(cover + from, 0, to - from);
        if (wide && !f.border_opaque)
            for (uint32_t k = from; k < to; k += 2) next::put_word<2>(row, k, fallback);
        return;
    }
    if (!wide && !inside) {
        // No Layer 2 here: the first stages' picture stands.
        for (uint32_t k = from; k < to; ++k) cover[k] = (cells[k] & next::kTileOpaque) ? order.ula : 0;
        return;
    }
    if (inside && plain && layer2_clear) {
        // The ULA's pixels stand where the mask leaves them, the fallback colour fills
        // the rest; a pair of frame columns reads one mask byte, so eight at a time are
        // settled by one word where the ULA shows them all.
        for (uint32_t k = from; k < to; k += 16) {
            const uint8_t* m8 = mask + (k - kDisplayLeft) / 2;
            uint64_t any_clear;
            std::memcpy(&any_clear, m8, 8);
            if (!any_clear) {
                std::memset(cover + k, order.ula, 16);
                continue;
            }
            for (uint32_t i = 0; i < 8; ++i) {
                if (m8[i]) next::put_word<2>(row, k + 2 * i, fallback);
                const uint8_t flags = m8[i] ? 0 : order.ula;
                cover[k + 2 * i] = cover[k + 2 * i + 1] = flags;
            }
        }
        return;
    }
    if (layer2_clear) {
        // A transparent Layer 2 line: the first stages' pixels stand, the fallback colour
        // fills the rest, and the border keeps its sprites uncovered.
        const auto mix_clear = [&](uint32_t k) {
            const bool has_ula = inside ? source[k] != next::kSourceFallback &&
                                              !(source[k] == next::kSourceUla && mask[(k - kDisplayLeft) / 2])
                                        : source[k] == next::kSourceTile ||
                                              (source[k] == next::kSourceUla && f.border_opaque);
            if (!has_ula) next::put_word<step>(row, k, fallback);
            const uint8_t flags = has_ula && (inside || (cells[k] & next::kTileOpaque)) ? order.ula : 0;
            if constexpr (step == 2) {
                const uint16_t both = uint16_t(flags * 0x0101);
                std::memcpy(cover + k, &both, 2);
            } else {
                cover[k] = flags;
            }
        };
        uint32_t k = from;
        if constexpr (step == 2) {
            // Eight columns at a time where every one holds a ULA or a tile pixel: then in
            // the display area, with no ULA pixel masked, each has a ULA side, as in an
            // opaque border, and none takes the fallback colour.
            constexpr uint64_t not_ula_nor_tile = ~0x0101010101010101ull;
            static_assert(next::kSourceUla == 0 && next::kSourceTile == 1);
            for (; k + 8 <= to; k += 8) {
                uint64_t sources;
                std::memcpy(&sources, source + k, 8);
                uint32_t masked = 0;
                if (inside) std::memcpy(&masked, mask + (k - kDisplayLeft) / 2, 4);
                if ((sources & not_ula_nor_tile) || masked || (!inside && !f.border_opaque)) {
                    for (uint32_t j = k; j < k + 8; j += 2) mix_clear(j);
                } else if (inside) {
                    std::memset(cover + k, order.ula, 8);
                } else {
                    for (uint32_t j = k; j < k + 8; j += 2) {
                        const uint16_t both = uint16_t(-uint16_t((cells[j] & next::kTileOpaque) != 0) & order.ula * 0x0101);
                        std::memcpy(cover + j, &both, 2);
                    }
                }
            }
        }
        for (; k < to; k += step) mix_clear(k);
        return;
    }
    const std::array<uint32_t, kMixRuleCount>& rule = inside ? rules.inside : rules.border;
    const std::array<uint32_t, 4>& any = inside ? rules.inside_any : rules.border_any;
    for (uint32_t k = from; k < to; k += step) {
        const next::Layer2Pixel p = layer2[wide ? k : (k - kDisplayLeft) / 2];
        uint32_t e = any[p >> 24];
        if (!(e & kMixAny)) {
            const bool second = inside ? mask[(k - kDisplayLeft) / 2] != 0 : (cells[k] & next::kTileOpaque) != 0;
            e = rule[mix_index(p, source[k], second)];
        }
        const uint32_t colour = p & next::kLayer2Rgb;
        // Where the first stages' pixel stays it is not stored again.
        if (!(e & kMixKeep)) next::put_word<step>(row, k, (e & kMixWon) ? colour : fallback);
        if (!inside && (e & kMixBehind)) next::put_word<step>(behind, k, colour);
        if constexpr (step == 2) {
            const uint16_t both = uint16_t(e);
            std::memcpy(cover + k, &both, 2);
        } else {
            cover[k] = uint8_t(e);
        }
    }
}

// Priority modes 0-5 over one line, with the ULA mask as it was before the tilemap.
template <uint32_t step, bool wide>
void mix_line(const Frame& f, Compositor& c, uint8_t* row, uint32_t line, const uint8_t* masks, Order order,
              const MixRules& rules, bool layer2_clear) {
    const bool plain = !f.tilemap_on;
    if (line < next::kDisplayTop || line >= next::kDisplayBottom) {
        mix_span<false, step, wide>(f, c, row, line, nullptr, order, rules, 0, kFrameColumns, layer2_clear, plain);
        return;
    }
    const uint8_t* mask = masks + size_t(line - next::kDisplayTop) * 256;
    mix_span<false, step, wide>(f, c, row, line, mask, order, rules, 0, kDisplayLeft, layer2_clear, plain);
    mix_span<true, step, wide>(f, c, row, line, mask, order, rules, kDisplayLeft, kDisplayRight, layer2_clear, plain);
    mix_span<false, step, wide>(f, c, row, line, mask, order, rules, kDisplayRight, kFrameColumns, layer2_clear,
                                plain);
}

// Blend modes 6 and 7 over one line.
void blend_line(const Frame& f, Compositor& c, uint8_t* row, uint32_t line, uint8_t mode) {
    const size_t at = size_t(line) * kFrameColumns;
    const uint16_t* cells = c.tile_line.data() + at;
    const uint8_t* clear = c.ula_clear.data() + at;
    const uint8_t* saved = c.ula_rgb_saved.data() + at * 3;
    uint8_t* cover = c.sprite_cover.data() + at;
    const bool display_line = line >= next::kDisplayTop && line < next::kDisplayBottom;
    const bool stencil = (f.nr68 & 1) && !f.ula_off && f.layers.ula && f.tilemap_on;
    const uint8_t select = (f.nr68 >> 5) & 3;
    for (uint32_t k = 0; k < kFrameColumns; ++k) {
        const bool inside = display_line && k >= kDisplayLeft && k < kDisplayRight;
        next::Layer2Pixel word = 0;
        if (f.wide) word = c.layer2_line[k];
        else if (inside) word = c.layer2_line[(k - kDisplayLeft) / 2];
        const struct {
            bool opaque, priority;
            uint16_t colour;
        } p{(word & next::kLayer2Opaque) != 0, (word & next::kLayer2Priority) != 0, next::layer2_colour(word)};

        const bool ula_present = clear[k] == 0;
        const uint8_t* s = saved + size_t(k) * 3;
        const uint16_t ula = pack(s[0] >> 5, s[1] >> 5, s[2] >> 5);
        const bool ula_enabled = ula_present && !f.ula_off && f.layers.ula;
        const bool tile_present = cells[k] & next::kTileOpaque;
        const uint16_t tile = cells[k] & next::kTileColour;
        const bool ula_over_tile = f.tilemap_on ? (cells[k] & next::kTileUnderUla) != 0 : !(f.tile_control & 1);

        bool combined_present;
        uint16_t combined;
        if (stencil) {
            combined_present = ula_present && tile_present;
            combined = ula & tile;
        } else if (tile_present) {
            combined_present = true;
            combined = ula_enabled && ula_over_tile ? ula : tile;
        } else {
            combined_present = ula_enabled;
            combined = ula;
        }

        bool source_present = false, above_present = false, below_present = false;
        uint16_t source = 0, above = 0, below = 0;
        switch (select) {
            case 0:
                source_present = ula_present, source = ula;
                above_present = tile_present && !ula_over_tile, above = tile;
                below_present = tile_present && ula_over_tile, below = tile;
                break;
            case 1:
                // No blending: the two layers stack, and the result is Layer 2 alone.
                if (ula_over_tile) {
                    above_present = ula_enabled, above = ula;
                    below_present = tile_present, below = tile;
                } else {
                    above_present = tile_present, above = tile;
                    below_present = ula_enabled, below = ula;
                }
                break;
            case 2: source_present = combined_present, source = combined; break;
            default:
                source_present = tile_present, source = tile;
                above_present = ula_enabled && ula_over_tile, above = ula;
                below_present = ula_enabled && !ula_over_tile, below = ula;
                break;
        }

        uint16_t result = p.opaque ? p.colour : 0;
        if (source_present) {
            const uint16_t l2 = p.opaque ? p.colour : 0;
            uint32_t parts[3];
            for (uint32_t i = 0; i < 3; ++i) {
                const uint32_t shift = 6 - 3 * i;
                const uint32_t sum = ((source >> shift) & 7) + ((l2 >> shift) & 7);
                parts[i] = mode == 6 ? std::min<uint32_t>(sum, 7) : sum < 5 ? 0 : std::min<uint32_t>(sum, 12) - 5;
            }
            result = pack(parts[0], parts[1], parts[2]);
        }

        bool is_above = false, opaque = true;
        uint16_t picked;
        if (p.opaque && p.priority) picked = result, is_above = true;
        else if (above_present) picked = above, is_above = true;
        else if (below_present) picked = below;
        else picked = result, opaque = p.opaque;
        next::put_rgb(row, k, opaque ? next::rgb(picked) : f.fallback_rgb);
        cover[k] = is_above ? kCoverAbove : 0;
    }
}

// The sprites over lines first..end - 1, where `sprite_cover` lets them.
void draw_sprites(SpectrumNext& m, uint32_t first, uint32_t end) {
    const Compositor& c = m.compositor;
    // No colour table: the pass's own levels are the picture's.
    const next::SpriteCanvas canvas{m.picture, c.sprite_cover, c.layer2_behind, {}};
    const uint8_t palette = m.palettes.sprite_palette_sel ? 6 : 2;
    const next::SpriteLook look{m.map.nextreg.regs[0x15], m.sprites.clip,
                                std::span<const uint16_t>(m.palettes.colours.data() + size_t(palette) * 256, 256)};
    next::sprite_pass(m.sprites, look, canvas, first, end);
}

}  // namespace

uint16_t compositor_beam_line(const SpectrumNext& m) {
    return next::render_line(m.frame_ts, m.ula.timing, m.timing_in_force, m.hz60);
}

void compositor_render_lines(SpectrumNext& m, uint32_t target) {
    Compositor& c = m.compositor;
    target = std::min(target, next::kFrameLines);
    if (target <= c.rendered_to) return;
    c.make_buffers();
    const uint32_t a = c.rendered_to, n = target;
    const auto& regs = m.map.nextreg.regs;
    const LayerToggles& layers = c.layers;
    const uint8_t nr15 = regs[0x15], nr68 = regs[0x68], nr14 = regs[0x14];
    // The mode is sampled once for the range, so a blend line lies in it when this is one.
    const uint8_t mode = (nr15 >> 2) & 7;
    const bool blend = mode >= 6;

    std::fill(c.line_order.begin() + a, c.line_order.begin() + n, mode);
    const size_t first_pixel = size_t(a) * kFrameColumns, end_pixel = size_t(n) * kFrameColumns;
    // The tilemap writes every cell of its lines and the mixing every cover flag.
    const bool tilemap_on = (m.tilemap.control & 0x80) && layers.tilemap;
    if (tilemap_on) {
        std::fill(c.lines_plain.begin() + a, c.lines_plain.begin() + n, uint8_t(0));
    } else {
        for (uint32_t line = a; line < n; ++line) {
            if (c.lines_plain[line]) continue;
            std::fill_n(c.pixel_source.begin() + line * kFrameColumns, kFrameColumns, uint8_t(0));
            std::fill_n(c.tile_line.begin() + line * kFrameColumns, kFrameColumns, uint16_t(0));
            c.lines_plain[line] = 1;
        }
    }
    if (!layers.layer2) std::fill(c.sprite_cover.begin() + first_pixel, c.sprite_cover.begin() + end_pixel, uint8_t(0));

    const bool ula_off = nr68 & 0x80;
    const uint16_t fallback = next::fallback_colour(regs[0x4A]);
    const Rgb fallback_rgb = next::rgb(fallback);
    const std::span<const uint16_t> ula_palette(
        m.palettes.colours.data() + size_t(m.palettes.ula_palette_sel ? next::kUlaSecondPalette : next::kUlaFirstPalette) * 256,
        256);
    const bool ulanext = regs[0x43] & 1, ulaplus = nr68 & 0x08;
    const next::RamView ram{m.map.ram};
    const uint32_t screen_page = c.screen_page_override ? *c.screen_page_override : m.map.paging.shadow_screen ? 14 : 10;

    const std::optional<uint8_t> border_index = ula_border_index(m);
    const bool border_clear = !border_index || next::is_transparent(ula_palette[*border_index], nr14);
    const bool border_opaque = !ula_off && !border_clear && layers.ula;

    const std::span<const uint16_t> layer2_palette(
        m.palettes.colours.data() + (m.palettes.palette_sel ? 5 : 1) * 256, 256);
    // The fetch's table is made ready only where a line is fetched.
    // The shadow bit of port 0x123B moves only the CPU's mapping: the picture is NextREG 0x12's.
    next::Layer2Source layer2_source{ram, regs[0x12], layer2_palette, nr14, nullptr};
    const auto fetch_table = [&] {
        if (!layer2_source.lookup) layer2_source.lookup = &c.layer2_lookup.get_each(layer2_palette, nr14, next::layer2_pixel);
    };
    // A Layer 2 that shows nothing is one transparent line for the whole range.
    const bool fetch = layers.layer2 && m.layer2.enabled && next::layer2_bank_shown(layer2_source.bank);
    // A one-line call fetches Layer 2 first: where it decides every pixel, what the
    // ULA, LoRes and the tilemap would draw on the line is never seen nor read.
    bool prefetched = false, prefetch_shown = false, covered = false;
    // Where the palette leaves every 320 × 256 pixel opaque and deciding its column, a
    // line goes straight into the picture, with no fetch nor mixing.
    const next::Layer2Pairs* pairs = nullptr;
    std::optional<uint32_t> rows_decide;
    if (fetch && !blend && m.layer2.resolution == 1) {
        pairs = &c.layer2_pairs.get_each(layer2_palette, nr14, next::layer2_pair);
        if (c.layer2_pairs_seen != c.layer2_pairs.generation) {
            uint8_t all = 0xFF, some = 0;
            for (const uint64_t w : *pairs) all &= uint8_t(w >> 48), some |= uint8_t(w >> 48);
            c.layer2_pairs_all = all, c.layer2_pairs_some = some;
            c.layer2_pairs_seen = c.layer2_pairs.generation;
        }
        rows_decide = layer2_rows_decide(c.layer2_pairs_all, c.layer2_pairs_some, kMixRules[mode][border_opaque]);
    }
    const auto put_row = [&](uint32_t line) {
        return rows_decide && next::layer2_put_row(m.layer2, layer2_source, *pairs, line, m.picture.data() + line * kRowBytes);
    };
    bool row_put = false;
    if (fetch && n == a + 1 && !blend && m.layer2.resolution != 0 && put_row(a)) {
        row_put = covered = true;
    } else if (fetch && n == a + 1 && !blend && m.layer2.resolution != 0) {
        prefetched = true;
        fetch_table();
        prefetch_shown = next::layer2_fetch_line(m.layer2, layer2_source, a, c.layer2_line);
        covered = prefetch_shown && layer2_covers(c.layer2_line, kMixRules[mode][border_opaque]);
    }

    // LoRes covers the display area inside the clip window, and outside it the ULA shows
    // the fallback colour: the ULA's own display pixels would never be seen.
    const bool lores_drawn = m.lores.enabled && layers.lores && (!ula_off || (blend && layers.ula));
    if (!covered) {
        // ULA stage.
        spectrum::NextUlaState st;
        std::copy_n(ula_palette.begin(), 256, st.palette.begin());
        st.clip_x1 = m.ula_clip.x1, st.clip_x2 = m.ula_clip.x2, st.clip_y1 = m.ula_clip.y1, st.clip_y2 = m.ula_clip.y2;
        st.transparent = nr14;
        st.fallback_r = fallback_rgb.r, st.fallback_g = fallback_rgb.g, st.fallback_b = fallback_rgb.b;
        st.timex_mode = m.map.paging.shadow_screen ? 0 : m.port_ff & 7;
        st.hires_ink = (m.port_ff >> 3) & 7;
        st.ink_mask = regs[0x42];
        st.scroll_x = regs[0x26], st.scroll_y = regs[0x27];
        // With a blend line the ULA is drawn even while its output is off: blending reads it.
        st.enabled = ula_off && !blend ? false : layers.ula;
        st.ulanext = ulanext, st.ulaplus = ulaplus;
        st.hires_shift = (nr68 >> 2) & 1;
        st.display_fallback = lores_drawn;
        const std::span<const uint8_t> screen = ram.sram_window(screen_page, 0x4000, c.screen_scratch);
        const spectrum::BorderEvent border[1] = {{0, uint8_t(m.border & 7)}};
        spectrum::UlaRenderInput in;
        in.memory = screen;
        in.border = border;
        in.tstates_per_line = next::line_t_states(m.ula.timing);
        in.attr_time_offset = int32_t(m.ula.timing.active_start_in_line);
        in.frame_counter = m.ula.frame;
        in.next = &st;
        in.mask = c.ula_mask;
        in.next_lines = &c.ula_lines;
        in.first_row = a, in.end_row = n;
        spectrum::render_ula_frame(m.picture, spectrum::kNextGeometry, in);
    }

    if (lores_drawn && !covered) {
        const next::LoResSource s{
            ram,          screen_page,          ula_palette, m.ula_clip, nr14,
            fallback_rgb, (m.port_ff & 1) != 0, ulaplus,
            &c.lores_lookup.get_each(ula_palette, next::lores_lookup_key(nr14, fallback_rgb), next::lores_cell)};
        next::lores_render_lines(m.lores, s, m.picture, c.ula_mask, a, n);
    }

    const uint32_t display_from = std::max(a, next::kDisplayTop), display_to = std::min(n, next::kDisplayBottom);
    if (blend) {
        std::memcpy(c.ula_rgb_saved.data() + a * kRowBytes, m.picture.data() + a * kRowBytes, (n - a) * kRowBytes);
        uint8_t* clear = c.ula_clear.data();
        if (!layers.ula) {
            std::fill(clear + first_pixel, clear + end_pixel, uint8_t(1));
        } else {
            std::fill(clear + first_pixel, clear + end_pixel, uint8_t(border_clear));
            for (uint32_t line = display_from; line < display_to; ++line) {
                const uint8_t* mask = c.ula_mask.data() + size_t(line - next::kDisplayTop) * 256;
                uint8_t* row = clear + size_t(line) * kFrameColumns + kDisplayLeft;
                for (uint32_t x = 0; x < 256; ++x) row[2 * x] = row[2 * x + 1] = mask[x];
            }
        }
        if (ula_off && layers.ula) {
            for (uint32_t line = a; line < n; ++line)
                for (uint32_t k = 0; k < kFrameColumns; ++k)
                    next::put_rgb(m.picture.data() + line * kRowBytes, k, fallback_rgb);
            for (uint32_t line = display_from; line < display_to; ++line)
                std::fill_n(c.ula_mask.data() + size_t(line - next::kDisplayTop) * 256, 256, uint8_t(1));
        }
    }

    // Without the tilemap the mask stays as the first stages left it, and the mixing
    // reads it where it is.
    if (display_from < display_to && !covered && tilemap_on) {
        const size_t from = size_t(display_from - next::kDisplayTop) * 256, to = size_t(display_to - next::kDisplayTop) * 256;
        std::copy(c.ula_mask.begin() + from, c.ula_mask.begin() + to, c.ula_mask_copy.begin() + from);
    }

    if (tilemap_on && !covered) {
        std::fill(c.pixel_source.begin() + first_pixel, c.pixel_source.begin() + end_pixel, uint8_t(0));
        const std::span<const uint16_t> palette(m.palettes.colours.data() + ((m.tilemap.control & 0x10) ? 7 : 3) * 256,
                                                256);
        const next::TilemapSource s{ram,           palette,
                                    nr14,          fallback,
                                    border_opaque, (nr68 & 1) && !ula_off,
                                    &c.tile_cells.get(palette, m.tilemap.transp_index, next::tile_cells),
                                    &c.tile_lines,
                                    c.tile_cells.generation};
        const next::TilemapTarget t{m.picture, c.ula_mask_copy, c.pixel_source, c.tile_line, c.ula_mask};
        next::tilemap_render_lines(m.tilemap, s, t, a, n);
    }

    if (layers.layer2) {
        const Frame f{layers,       nr68,     ula_off,      tilemap_on,        border_opaque,
                      m.layer2.resolution != 0, fallback, fallback_rgb, m.tilemap.control};
        // Lines Layer 2 does not reach mix as transparent lines, but blending reads them.
        bool cleared = false;
        // Layer 2 below 640 × 256 and the tilemap off or in 40 columns give the mixing
        // the same input for both frame columns of every pair.
        const bool pairs = m.layer2.resolution < 2 && !(tilemap_on && (m.tilemap.control & 0x40));
        const Order order = blend ? Order{} : kLayerOrder[mode];
        const MixRules& rules = kMixRules[blend ? 0 : mode][border_opaque];
        bool shown = false;
        const uint8_t* masks = tilemap_on ? c.ula_mask_copy.data() : c.ula_mask.data();
        const auto mix = [&]<uint32_t step, bool wide>(uint8_t* row, uint32_t line) {
            mix_line<step, wide>(f, c, row, line, masks, order, rules, !shown);
        };
        for (uint32_t line = a; line < n; ++line) {
            if (row_put || put_row(line)) {
                cover_put_row(c, line, rules, *rows_decide);
                continue;
            }
            if (fetch) fetch_table();
            shown = prefetched ? prefetch_shown : fetch && next::layer2_fetch_line(m.layer2, layer2_source, line, c.layer2_line);
            if (blend && !shown && !cleared) c.layer2_line.fill(next::Layer2Pixel{0}), cleared = true;
            if (shown) cleared = false;
            uint8_t* row = m.picture.data() + line * kRowBytes;
            if (blend) blend_line(f, c, row, line, mode);
            else if (covered && pairs) mix_covered<2>(c, row, line, rules);
            else if (covered) mix_covered<1>(c, row, line, rules);
            else if (pairs && f.wide) mix.template operator()<2, true>(row, line);
            else if (pairs) mix.template operator()<2, false>(row, line);
            else if (f.wide) mix.template operator()<1, true>(row, line);
            else mix.template operator()<1, false>(row, line);
        }
    }

    if ((nr15 & 1) && layers.sprites) draw_sprites(m, a, n);
    // A split line takes back the columns composed before the copper's write.
    if (c.split_line >= a && c.split_line < n) {
        std::memcpy(m.picture.data() + size_t(c.split_line) * kRowBytes, c.split_row.data(), size_t(c.split_to) * 3);
        c.split_line = Compositor::kNoSplit;
    }
    c.rendered_to = n;
}

std::optional<uint8_t> ula_border_index(const SpectrumNext& m) {
    const auto& regs = m.map.nextreg.regs;
    const uint8_t timex_mode = m.map.paging.shadow_screen ? 0 : m.port_ff & 7, hires_ink = (m.port_ff >> 3) & 7;
    return spectrum::next_border_index(regs[0x43] & 1, regs[0x68] & 0x08, regs[0x42], timex_mode, hires_ink, m.border);
}

namespace {

// The frame columns [first, second) of `line` that a write of `value` to `reg` can change,
// the registers as they stand before it; none where it changes nothing that shows.
std::pair<int64_t, int64_t> write_reach(const SpectrumNext& m, uint32_t line, uint8_t reg, uint8_t value) {
    constexpr std::pair<int64_t, int64_t> none{0, 0}, all{0, kFrameColumns};
    const std::pair<int64_t, int64_t> display =
        line >= next::kDisplayTop && line < next::kDisplayBottom ? std::pair<int64_t, int64_t>{kDisplayLeft, kDisplayRight}
                                                                 : none;
    const auto& regs = m.map.nextreg.regs;
    const next::Palettes& p = m.palettes;
    switch (reg) {
        case 0x14:
        case 0x4A: return value == regs[reg] ? none : all;
        case 0x43: {
            // Bits 7:4 choose where writes go; bits 3:0 what the layers and the ULA show.
            const uint8_t shown = uint8_t(p.sprite_palette_sel << 3 | p.palette_sel << 2 | p.ula_palette_sel << 1 | (regs[0x43] & 1));
            return (value & 0x0F) == shown ? none : all;
        }
        default: break;
    }
    const std::optional<uint16_t> colour = reg == 0x41 ? p.colour_8bit(value) : p.colour_9bit(value);
    if (!colour || *colour == p.target()) return none;
    const uint8_t target = p.palette_write_sel & 7;
    if (target == (p.ula_palette_sel ? next::kUlaSecondPalette : next::kUlaFirstPalette)) {
        // The ULA shows its palette in the border through one entry, and LoRes none; the
        // hi-res mode's border may come from its paper.
        const bool hires = !m.map.paging.shadow_screen && (m.port_ff & 7) == 6;
        return p.palette_idx == ula_border_index(m) || hires ? all : display;
    }
    if (target == (p.palette_sel ? 5 : 1)) return m.layer2.resolution == 0 ? display : all;
    if (target == (p.sprite_palette_sel ? 6 : 2) || target == ((m.tilemap.control & 0x10) ? 7 : 3)) return all;
    return none;
}

}  // namespace

void compositor_write_at(SpectrumNext& m, int64_t at, uint8_t reg, uint8_t value) {
    const spectrum::VideoTiming& t = m.ula.timing;
    const int64_t clocks = 2 * int64_t(next::line_t_states(t));
    if (at < 0) return;
    const int64_t line = at / clocks - int64_t(next::picture_top(m.timing_in_force, m.hz60));
    Compositor& c = m.compositor;
    // Lines drawn already stay as they are; past the picture nothing shows.
    if (line < int64_t(c.rendered_to) || line >= int64_t(next::kFrameLines)) return;
    const auto [first, second] = write_reach(m, uint32_t(line), reg, value);
    if (first >= second) return;
    const int64_t column = int64_t(kDisplayLeft) + 2 * (at % clocks - int64_t(t.min_hactive));
    compositor_render_lines(m, uint32_t(line));
    // What lies before the write is kept already where an earlier write split the line.
    if (column <= first || (c.split_line == uint32_t(line) && column <= int64_t(c.split_to))) return;
    compositor_render_lines(m, uint32_t(line) + 1);
    // Nothing after the write could show it: the line is done.
    if (column >= second) return;
    std::memcpy(c.split_row.data(), m.picture.data() + size_t(line) * kRowBytes, size_t(column) * 3);
    c.split_line = uint32_t(line);
    c.split_to = uint32_t(column);
    c.rendered_to = uint32_t(line);
}

}  // namespace korvale::machines::spectrum_next
