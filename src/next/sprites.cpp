#include "next/sprites.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "next/video_lines.hpp"
#include "spectrum/video.hpp"

namespace korvale::next {
namespace {

constexpr uint32_t kFrameWidth = 640, kFrameHeight = 256;
constexpr uint8_t kCoverAboveBit = 0x08;  // `sprite_cover`: a layer pixel above the sprites

// The palette index of pixel (r, c) of a sprite's 16 × 16 square through its mirrors
// and rotation, or -1 where the pattern is transparent.
inline int sprite_pixel(const Sprites& s, const SpriteInstance& in, uint32_t r, uint32_t c) {
    const uint32_t my = in.mirror_y ? r ^ 15 : r;
    const uint32_t mx = in.mirror_x ? c ^ 15 : c;
    const uint32_t row = in.rotate ? mx ^ 15 : my;
    const uint32_t col = in.rotate ? my : mx;
    if (in.four_bit) {
        const uint8_t byte = s.pattern[(uint32_t(in.pattern) * 128 + row * 8 + col / 2) & 0x3FFF];
        const uint8_t nibble = (col & 1) ? byte & 0x0F : byte >> 4;
        if (nibble == (s.transparent_index & 0x0F)) return -1;
        return nibble | in.palette_offset << 4;
    }
    const uint8_t byte = s.pattern[(uint32_t(in.pattern / 2) * 256 + row * 16 + col) & 0x3FFF];
    if (byte == s.transparent_index) return -1;
    return (byte + in.palette_offset * 16) & 0xFF;
}

// One pattern row as the pass draws it: the picture colour of each pixel, and a bit for
// each that is not transparent, so the drawing visits only the pixels that show.
struct DecodedRow {
    uint32_t shows = 0;
    uint32_t words[16];
};

// The colour of 9-bit palette entry `entry` as a picture word, from the Next's own levels
// or from the caller's table.
template <bool own_levels>
inline uint32_t word_of(uint16_t entry, const uint8_t* rgb9) {
    const uint32_t colour = entry & 0x1FF;
    if constexpr (own_levels)
        return kRgbWords[colour];
    else
        return uint32_t(rgb9[colour * 3]) | uint32_t(rgb9[colour * 3 + 1]) << 8 | uint32_t(rgb9[colour * 3 + 2]) << 16;
}

// Bit k set where byte k of the sixteen differs from `transparent`.
inline uint32_t bytes_showing(const uint8_t* bytes, uint8_t transparent) {
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    return ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(char(transparent))))) & 0xFFFF;
#else
    uint32_t shows = 0;
    for (uint32_t k = 0; k < 16; ++k) shows |= uint32_t(bytes[k] != transparent) << k;
    return shows;
#endif
}

// The same for the sixteen nibbles of eight bytes, each byte's high nibble first.
inline uint32_t nibbles_showing(const uint8_t* bytes, uint8_t transparent) {
    uint32_t shows = 0;
    for (uint32_t b = 0; b < 8; ++b) {
        shows |= uint32_t((bytes[b] >> 4) != transparent) << (2 * b);
        shows |= uint32_t((bytes[b] & 0x0F) != transparent) << (2 * b + 1);
    }
    return shows;
}

// Bits 15..0 of `v` in the opposite order.
inline uint32_t reversed16(uint32_t v) {
    static constexpr std::array<uint8_t, 256> kReversed = [] {
        std::array<uint8_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i)
            for (uint32_t b = 0; b < 8; ++b) t[i] |= uint8_t(((i >> b) & 1) << (7 - b));
        return t;
    }();
    return uint32_t(kReversed[v & 0xFF]) << 8 | kReversed[(v >> 8) & 0xFF];
}

// Row r of the sprite through its mirrors and rotation, left to right.
template <bool own_levels>
void decode_row(const Sprites& s, const SpriteInstance& in, uint32_t r, const uint16_t* palette, const uint8_t* rgb9,
                DecodedRow& out) {
    uint32_t shows = 0;
    if (in.rotate) {
        for (uint32_t c = 0; c < 16; ++c) {
            const int index = sprite_pixel(s, in, r, c);
            if (index < 0) continue;
            out.words[c] = word_of<own_levels>(palette[uint32_t(index)], rgb9);
            shows |= 1u << c;
        }
        out.shows = shows;
        return;
    }
    // Unrotated, a row is one run of pattern bytes, read backwards under the x mirror. A
    // transparent pixel's colour is worked out too, and never drawn.
    const uint32_t row = in.mirror_y ? r ^ 15 : r;
    const uint32_t flip = in.mirror_x ? 15 : 0;
    const uint8_t* pattern = s.pattern.data();
    if (in.four_bit) {
        const uint8_t* bytes = pattern + ((uint32_t(in.pattern) * 128 + row * 8) & 0x3FFF);
        const uint8_t transparent = s.transparent_index & 0x0F;
        const uint16_t* colours = palette + (uint32_t(in.palette_offset) << 4);
        for (uint32_t b = 0; b < 8; ++b) {
            const uint8_t byte = bytes[b];
            out.words[(2 * b) ^ flip] = word_of<own_levels>(colours[byte >> 4], rgb9);
            out.words[(2 * b + 1) ^ flip] = word_of<own_levels>(colours[byte & 0x0F], rgb9);
        }
        out.shows = flip ? reversed16(nibbles_showing(bytes, transparent)) : nibbles_showing(bytes, transparent);
        return;
    }
    const uint8_t* bytes = pattern + ((uint32_t(in.pattern / 2) * 256 + row * 16) & 0x3FFF);
    const uint8_t offset = uint8_t(in.palette_offset * 16);
    for (uint32_t col = 0; col < 16; ++col) out.words[col ^ flip] = word_of<own_levels>(palette[uint8_t(bytes[col] + offset)], rgb9);
    out.shows = flip ? reversed16(bytes_showing(bytes, s.transparent_index)) : bytes_showing(bytes, s.transparent_index);
}

// Whether any of `count` cover flags has a layer above the sprites.
inline bool any_above(const uint8_t* cover, uint32_t count) {
    constexpr uint64_t kAbove = 0x0101010101010101ull * kCoverAboveBit;
    if (count < 8) {
        uint8_t flags = 0;
        for (uint32_t i = 0; i < count; ++i) flags |= cover[i];
        return flags & kCoverAboveBit;
    }
    // Eight flags at a time, the last eight overlapping those before.
    uint64_t flags = 0, word;
    for (uint32_t i = 0; i + 8 <= count; i += 8) std::memcpy(&word, cover + i, 8), flags |= word;
    std::memcpy(&word, cover + count - 8, 8);
    return ((flags | word) & kAbove) != 0;
}

// `bytes` (six or more) from `from` to `to`, eight at a time with the last eight
// overlapping those before.
inline void copy_run(uint8_t* to, const uint8_t* from, uint32_t bytes) {
    uint64_t word;
    if (bytes < 8) {
        uint32_t head;
        uint16_t tail;
        std::memcpy(&head, from, 4), std::memcpy(&tail, from + 4, 2);
        std::memcpy(to, &head, 4), std::memcpy(to + 4, &tail, 2);
        return;
    }
    for (uint32_t i = 0; i + 8 <= bytes; i += 8) std::memcpy(&word, from + i, 8), std::memcpy(to + i, &word, 8);
    std::memcpy(&word, from + bytes - 8, 8);
    std::memcpy(to + bytes - 8, &word, 8);
}

// A relative sprite's offset byte as the signed 9-bit number it stands for.
int32_t offset_of(uint8_t b) { return int32_t(int8_t(b)); }

// What a visible anchor leaves in force for the relatives after it.
struct Anchor {
    SpriteInstance in;
    bool unified = false;  // attribute 4 bit 5: relatives take its rotation, mirrors and scale
};

SpriteInstance anchor_instance(const uint8_t* b, uint8_t b4, uint8_t slot) {
    SpriteInstance in;
    in.slot = slot;
    in.x = uint16_t(b[0] | (b[2] & 1) << 8);
    in.y = uint16_t(b[1] | (b4 & 1) << 8);
    in.palette_offset = b[2] >> 4;
    in.mirror_x = b[2] & 8, in.mirror_y = b[2] & 4, in.rotate = b[2] & 2;
    in.x_scale = (b4 >> 3) & 3, in.y_scale = (b4 >> 1) & 3;
    in.four_bit = b4 & 0x80;
    in.pattern = uint8_t((b[3] & 0x3F) * 2 + (in.four_bit ? (b4 >> 6) & 1 : 0));
    in.attr4_bit5 = b4 & 0x20;
    return in;
}

SpriteInstance relative_instance(const uint8_t* b, uint8_t slot, const Anchor& anchor) {
    const SpriteInstance& a = anchor.in;
    const bool u = anchor.unified;
    const bool a_rot = u && a.rotate, a_mx = u && a.mirror_x, a_my = u && a.mirror_y;
    const uint8_t a_xs = u ? a.x_scale : 0, a_ys = u ? a.y_scale : 0;
    const uint8_t b4 = b[4];

    int32_t dx = offset_of(a_rot ? b[1] : b[0]);
    int32_t dy = offset_of(a_rot ? b[0] : b[1]);
    if (a_rot != a_mx) dx = -dx;
    if (a_my) dy = -dy;
    dx *= 1 << a_xs;
    dy *= 1 << a_ys;

    SpriteInstance in;
    in.slot = slot;
    in.x = uint16_t((a.x + dx) & 0x1FF);
    in.y = uint16_t((a.y + dy) & 0x1FF);
    in.palette_offset = uint8_t(((b[2] >> 4) + ((b[2] & 1) ? a.palette_offset : 0)) & 15);
    const bool own_rot = b[2] & 2, own_mx = b[2] & 8, own_my = b[2] & 4;
    if (u) {
        in.rotate = own_rot != a.rotate;
        in.mirror_x = (a.rotate ? own_my != own_rot : own_mx) != a.mirror_x;
        in.mirror_y = (a.rotate ? own_mx != own_rot : own_my) != a.mirror_y;
        in.x_scale = a.x_scale, in.y_scale = a.y_scale;
    } else {
        in.rotate = own_rot, in.mirror_x = own_mx, in.mirror_y = own_my;
        in.x_scale = (b4 >> 3) & 3, in.y_scale = (b4 >> 1) & 3;
    }
    in.four_bit = a.four_bit;
    uint32_t p = (b[3] & 0x3F) * 2u + (in.four_bit ? (b4 >> 5) & 1u : 0u);
    if (b4 & 1) p += a.pattern;
    in.pattern = uint8_t(p & 0x7F);
    in.attr4_bit5 = b4 & 0x20;
    return in;
}

// The frame lines and columns the pass may draw, end exclusive.
struct Window {
    uint32_t top, bottom, left, right;
};

Window pass_window(uint8_t layer_control, const ClipWindow& c) {
    if (!(layer_control & 2))
        return {c.y1 + 32u, std::min(uint32_t(c.y2) + 33, 224u), c.x1 * 2u + 64, c.x2 * 2u + 66};
    if (layer_control & 0x20)
        return {c.y1, c.y2 + 1u, c.x1 * 4u, std::min(c.x2 * 4u + 4, kFrameWidth)};
    return {0, kFrameHeight, 0, kFrameWidth};
}

}  // namespace

void Sprites::sprite_attr_upload(uint8_t v) {
    const uint16_t attribute = attr_index & 7;
    attr[attr_index & 0x3FF] = v;
    const bool last = attribute == 4 || (attribute == 3 && !(v & 0x40));
    attr_index = last ? uint16_t((attr_index + 8) & 0x3F8) : uint16_t((attr_index + 1) & 0x3FF);
}

void Sprites::sprite_pattern_upload(uint8_t v) {
    pattern[pattern_index & 0x3FFF] = v;
    pattern_index = uint16_t((pattern_index + 1) & 0x3FFF);
    touched();
}

void Sprites::select_mirror_sprite(uint8_t v) {
    mirror_index = 7;
    mirror_inc = false;
    mirror_sprite = v;
    if (mirror_tie) set_upload_indices(v);
}

void Sprites::sprite_attr_write_nextreg(uint8_t v) {
    if (mirror_index > 4) return;
    attr[size_t(mirror_sprite & 0x7F) * 8 + mirror_index] = v;
    if (mirror_inc) {
        mirror_sprite = uint8_t(((mirror_sprite + 1) & 0x7F) | (pattern_index & 0x80));
        if (mirror_tie) set_upload_indices(mirror_sprite);
    }
}

const SpriteList& Sprites::visible() const {
    if (list_cache.attr != attr) {
        list_cache.list = resolve_sprites(attr);
        list_cache.attr = attr;
        ++list_cache.builds;
        for (auto& words : list_cache.on_line) words = {};
        const SpriteList& list = list_cache.list;
        for (uint32_t k = 0; k < list.count; ++k) {
            // A sprite's lines run on from its y, wrapping past 511 to line 0.
            const uint32_t height = 16u << list.items[k].y_scale;
            for (uint32_t j = 0; j < height; ++j) {
                const uint32_t line = (list.items[k].y + j) & 0x1FF;
                if (line < 256) list_cache.on_line[line][k / 64] |= uint64_t(1) << (k % 64);
            }
        }
    }
    return list_cache.list;
}

const SpriteList& Sprites::visible(uint32_t first, uint32_t end, std::array<uint64_t, 2>& meeting) const {
    const SpriteList& list = visible();
    meeting = {};
    for (uint32_t line = first; line < std::min(end, 256u); ++line) {
        meeting[0] |= list_cache.on_line[line][0];
        meeting[1] |= list_cache.on_line[line][1];
    }
    return list;
}

uint8_t Sprites::status(uint32_t line_t_states) const {
    StatusCache& cache = status_cache;
    if (cache.revision == revision && cache.transparent_index == transparent_index &&
        cache.line_t_states == line_t_states && cache.attr == attr)
        return cache.value;
    const SpriteList& list = visible();

    // Collision: the first screen cell that a second opaque pixel lands on.
    bool collision = false;
    std::array<uint64_t, 320 * 256 / 64> seen{};
    for (const SpriteInstance& in : list.view()) {
        for (uint32_t r = 0; r < 16 && !collision; ++r) {
            for (uint32_t c = 0; c < 16 && !collision; ++c) {
                if (sprite_pixel(*this, in, r, c) < 0) continue;
                for (uint32_t j = 0; j < (1u << in.y_scale) && !collision; ++j) {
                    const uint32_t y = (in.y + (r << in.y_scale) + j) & 0x1FF;
                    if (y >= 256) continue;
                    for (uint32_t i = 0; i < (1u << in.x_scale); ++i) {
                        const uint32_t x = (in.x + (c << in.x_scale) + i) & 0x1FF;
                        if (x >= 320) continue;
                        const uint32_t cell = y * 320 + x;
                        uint64_t& word = seen[cell / 64];
                        const uint64_t bit = uint64_t(1) << (cell % 64);
                        if (word & bit) {
                            collision = true;
                            break;
                        }
                        word |= bit;
                    }
                }
            }
        }
        if (collision) break;
    }

    // Line overflow: the sprite pixels of a line against the time the line gives them.
    std::array<uint32_t, 256> line_pixels;
    line_pixels.fill(129);
    for (const SpriteInstance& in : list.view()) {
        const uint32_t height = 16u << in.y_scale, width = 16u << in.x_scale;
        for (uint32_t j = 0; j < height; ++j) {
            const uint32_t y = (in.y + j) & 0x1FF;
            if (y < 256) line_pixels[y] += width;
        }
    }
    const bool overflow = std::any_of(line_pixels.begin(), line_pixels.end(),
                                      [&](uint32_t n) { return n > 8 * line_t_states; });

    cache.attr = attr;
    cache.revision = revision, cache.transparent_index = transparent_index, cache.line_t_states = line_t_states;
    cache.value = uint8_t(overflow << 1 | collision);
    return cache.value;
}

SpriteList resolve_sprites(std::span<const uint8_t> attr) {
    SpriteList list;
    Anchor anchor;
    bool anchor_visible = false;
    for (uint32_t slot = 0; slot < 128 && slot * 8 + 5 <= attr.size(); ++slot) {
        const uint8_t* b = &attr[slot * 8];
        const bool five = b[3] & 0x40;
        const uint8_t b4 = five ? b[4] : 0;
        const bool visible = b[3] & 0x80;
        if (five && (b4 & 0xC0) == 0x40) {
            if (anchor_visible && visible) list.items[list.count++] = relative_instance(b, uint8_t(slot), anchor);
            continue;
        }
        anchor_visible = visible;
        if (!visible) continue;
        anchor.in = anchor_instance(b, b4, uint8_t(slot));
        anchor.unified = b4 & 0x20;
        list.items[list.count++] = anchor.in;
    }
    return list;
}

void sprite_pass(const Sprites& sprites, const SpriteLook& look, const SpriteCanvas& canvas, uint32_t first_line,
                 uint32_t end_line) {
    const Window w = pass_window(look.layer_control, look.clip);
    const uint32_t top = std::max(first_line, w.top), bottom = std::min({end_line, w.bottom, kFrameHeight});
    if (top >= bottom || w.left >= w.right || look.palette.size() < 256) return;
    const bool own_levels = canvas.rgb9.size() < 512 * 3;
    std::array<uint64_t, 2> meeting;
    const SpriteList& list = sprites.visible(top, bottom, meeting);
    if (!(meeting[0] | meeting[1])) return;

    // The settings every line is drawn with: when one differs, no line drawn stands.
    Sprites::PassCache& cache = sprites.pass_cache;
    const uint8_t layer_control = look.layer_control & 0x62;
    const std::span<const uint8_t> rgb9 = own_levels ? std::span<const uint8_t>{} : canvas.rgb9.first(512 * 3);
    if (cache.generation == 0 || cache.transparent_index != sprites.transparent_index ||
        cache.layer_control != layer_control || std::memcmp(&cache.clip, &look.clip, sizeof cache.clip) != 0 ||
        !std::equal(cache.palette.begin(), cache.palette.end(), look.palette.begin()) ||
        !std::equal(cache.rgb9.begin(), cache.rgb9.end(), rgb9.begin(), rgb9.end())) {
        ++cache.generation;
        cache.transparent_index = sprites.transparent_index, cache.layer_control = layer_control;
        cache.clip = look.clip;
        std::copy_n(look.palette.begin(), 256, cache.palette.begin());
        cache.rgb9.assign(rgb9.begin(), rgb9.end());
        if (cache.lines.empty()) cache.lines.resize(kFrameHeight);
    }

    const bool reversed = look.layer_control & 0x40;
    uint8_t* const frame = canvas.frame_rgb.data();
    const uint8_t* const cover_flags = canvas.sprite_cover.data();
    const uint8_t* const behind = canvas.layer2_behind.data();
    const uint8_t* const pattern = sprites.pattern.data();
    const uint32_t left = w.left, right = w.right;

    // The sprites of a line, in slot order or its reverse.
    const auto each_on = [&](const std::array<uint64_t, 2>& on, auto visit) {
        if (!reversed) {
            for (uint32_t q = 0; q < 2; ++q)
                for (uint64_t bits = on[q]; bits; bits &= bits - 1) visit(q * 64 + uint32_t(std::countr_zero(bits)));
        } else {
            for (uint32_t q = 2; q-- > 0;)
                for (uint64_t bits = on[q]; bits;) {
                    const uint32_t b = 63 - uint32_t(std::countl_zero(bits));
                    bits &= ~(uint64_t(1) << b);
                    visit(q * 64 + b);
                }
        }
    };
    // Everything of a sprite that its drawing reads but the pattern.
    const auto packed = [](const SpriteInstance& in) {
        return uint64_t(in.pattern) | uint64_t(in.x) << 7 | uint64_t(in.y) << 16 | uint64_t(in.palette_offset) << 25 |
               uint64_t(in.x_scale) << 29 | uint64_t(in.y_scale) << 31 | uint64_t(in.rotate) << 33 |
               uint64_t(in.mirror_x) << 34 | uint64_t(in.mirror_y) << 35 | uint64_t(in.four_bit) << 36;
    };
    // The runs of `pattern` row r of a sprite reads: its own unrotated, the whole pattern
    // rotated, as a column crosses every row.
    const auto rows_read = [](const SpriteInstance& in, uint32_t r, auto visit) {
        const uint32_t row = in.mirror_y ? r ^ 15 : r;
        const uint32_t base = in.four_bit ? uint32_t(in.pattern) * 128 : uint32_t(in.pattern / 2) * 256;
        if (in.rotate) {
            for (uint32_t q = 0; q < (in.four_bit ? 128u : 256u); q += 16) visit(base + q);
        } else {
            visit(base + (in.four_bit ? row / 2 * 16 : row * 16));
        }
    };
    const uint64_t list_builds = sprites.list_cache.builds;
    const auto line_holds = [&](const Sprites::PassLine& l, const std::array<uint64_t, 2>& on) {
        if (l.generation != cache.generation) return false;
        // The same items of the same list are the same sprites.
        if (l.list_builds != list_builds || l.on != on) {
            size_t n = 0;
            bool same = true;
            each_on(on, [&](uint32_t k) {
                same = same && n < l.drawn.size() && l.drawn[n] == packed(list.items[k]);
                ++n;
            });
            if (!same || n != l.drawn.size()) return false;
        }
        uint64_t differ = 0;
        for (size_t i = 0; i < l.rows_at.size(); ++i) {
            uint64_t now[2];
            std::memcpy(now, pattern + l.rows_at[i], 16);
            differ |= (now[0] ^ l.rows[i][0]) | (now[1] ^ l.rows[i][1]);
        }
        return differ == 0;
    };
    const auto draw_line = [&](Sprites::PassLine& l, const std::array<uint64_t, 2>& on, uint32_t line,
                               auto own_levels_constant) {
        constexpr bool own = decltype(own_levels_constant)::value;
        l.drawn.clear(), l.rows_at.clear(), l.rows.clear();
        l.shows = {};
        DecodedRow decoded;
        each_on(on, [&](uint32_t k) {
            const SpriteInstance in = list.items[k];
            l.drawn.push_back(packed(in));
            // A line is the sprite's when it lies less than its height on from the
            // sprite's first line, modulo 512: the list's lines say so.
            const uint32_t r = ((line - in.y) & 0x1FF) >> in.y_scale;
            rows_read(in, r, [&](uint32_t at) {
                l.rows_at.push_back(uint16_t(at));
                std::array<uint64_t, 2> bytes;
                std::memcpy(bytes.data(), pattern + at, 16);
                l.rows.push_back(bytes);
            });
            decode_row<own>(sprites, in, r, cache.palette.data(), rgb9.data(), decoded);
            // Screen pixels past 319 are not shown; frame columns outside the window not
            // drawn, and the window's edges fall between screen pixels.
            for (uint32_t bits = decoded.shows; bits; bits &= bits - 1) {
                const uint32_t c = uint32_t(std::countr_zero(bits));
                for (uint32_t i = 0; i < (1u << in.x_scale); ++i) {
                    const uint32_t sx = (in.x + (c << in.x_scale) + i) & 0x1FF;
                    if (sx >= 320 || 2 * sx < left || 2 * sx + 2 > right) continue;
                    put_word<2>(l.rgb.data(), 2 * sx, decoded.words[c]);
                    l.shows[sx / 64] |= uint64_t(1) << (sx % 64);
                }
            }
        });
        l.generation = cache.generation;
        l.list_builds = list_builds, l.on = on;
    };
    // A pixel a layer lies above, one frame column at a time.
    const auto put_covered = [&](size_t at, uint32_t word) {
        const uint8_t cover = cover_flags[at];
        uint8_t* to = frame + at * 3;
        if (!(cover & kCoverAboveBit)) {
            put_word<1>(to, 0, word);
        } else if (cover & 0x80) {
            const uint8_t* from = behind + at * 3;
            to[0] = from[0], to[1] = from[1], to[2] = from[2];
        }
    };

    for (uint32_t line = top; line < bottom; ++line) {
        const std::array<uint64_t, 2>& on = sprites.list_cache.on_line[line];
        if (!(on[0] | on[1])) continue;
        Sprites::PassLine& l = cache.lines[line];
        if (!line_holds(l, on)) {
            if (own_levels) draw_line(l, on, line, std::true_type{});
            else draw_line(l, on, line, std::false_type{});
        }
        const size_t line_at = size_t(line) * kFrameWidth;
        uint8_t* const row_rgb = frame + line_at * 3;
        const uint8_t* const cover = cover_flags + line_at;
        for (uint32_t q = 0; q < 5; ++q) {
            for (uint64_t bits = l.shows[q]; bits;) {
                // A run of shown pixels, copied whole where no layer lies above any of
                // its frame columns: the common case.
                const uint32_t start = uint32_t(std::countr_zero(bits));
                const uint32_t n = uint32_t(std::countr_one(bits >> start));
                bits = n == 64 ? 0 : bits & ~(((uint64_t(1) << n) - 1) << start);
                const uint32_t sx = q * 64 + start;
                if (!any_above(cover + 2 * sx, 2 * n)) {
                    copy_run(row_rgb + 6 * sx, l.rgb.data() + 6 * sx, 6 * n);
                    continue;
                }
                for (uint32_t p = sx; p < sx + n; ++p) {
                    const uint32_t column = 2 * p;
                    const uint8_t* from = l.rgb.data() + 6 * p;
                    const uint32_t word = uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16;
                    if (((cover[column] | cover[column + 1]) & kCoverAboveBit) == 0) {
                        put_word<2>(row_rgb, column, word);
                    } else {
                        put_covered(line_at + column, word);
                        put_covered(line_at + column + 1, word);
                    }
                }
            }
        }
    }
}

}  // namespace korvale::next
