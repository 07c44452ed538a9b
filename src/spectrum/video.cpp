#include "spectrum/video.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvale::spectrum {

namespace {

[[noreturn]] void broken_invariant(const char* what) {
    std::fprintf(stderr, "render_ula_frame: broken invariant: %s\n", what);
    std::abort();
}

constexpr std::array<uint8_t, 8> make_expand3() {
    std::array<uint8_t, 8> t{};
    for (unsigned v = 0; v < 8; ++v) t[v] = uint8_t((v << 5) | (v << 2) | (v >> 1));
    return t;
}

constexpr std::array<Rgb, 16> make_classic() {
    std::array<Rgb, 16> t{};
    for (unsigned i = 0; i < 16; ++i) {
        const uint8_t on = i >= 8 ? 0xFF : 0xD7;
        const unsigned c = i & 7;
        t[i] = Rgb{uint8_t(c & 2 ? on : 0), uint8_t(c & 4 ? on : 0), uint8_t(c & 1 ? on : 0)};
    }
    return t;
}

constexpr std::array<Rgb, 512> make_rgb333() {
    const auto e = make_expand3();
    std::array<Rgb, 512> t{};
    for (unsigned i = 0; i < 512; ++i) t[i] = Rgb{e[(i >> 6) & 7], e[(i >> 3) & 7], e[i & 7]};
    return t;
}

inline void put(uint8_t* row, uint32_t x, Rgb c) {
    uint8_t* p = row + size_t(x) * 3;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
}

inline void fill(uint8_t* row, uint32_t from, uint32_t to, Rgb c) {
    if (from >= to) return;
    uint8_t* p = row + size_t(from) * 3;
    const size_t bytes = size_t(to - from) * 3;
    if (bytes < 48) {
        // One pixel, then the run so far copied after itself.
        p[0] = c.r, p[1] = c.g, p[2] = c.b;
        for (size_t done = 3; done < bytes; done *= 2) std::memcpy(p + done, p, std::min(done, bytes - done));
        return;
    }
    // Sixteen pixels built once and stored in turn, the last store ending where the run
    // ends: 48 bytes is a whole number of pixels, so it lands in step.
    uint8_t block[48];
    if constexpr (std::endian::native == std::endian::little) {
        const uint64_t w = uint64_t(c.r) | uint64_t(c.g) << 8 | uint64_t(c.b) << 16;
        // r g b r g b r g, b r g b r g b r, g b r g b r g b: eight pixels in three words.
        const uint64_t words[3] = {w | w << 24 | w << 48, w >> 16 | w << 8 | w << 32 | w << 56, w >> 8 | w << 16 | w << 40};
        for (size_t i = 0; i < 6; ++i) std::memcpy(block + 8 * i, &words[i % 3], 8);
    } else {
        for (size_t i = 0; i < sizeof block; i += 3) block[i] = c.r, block[i + 1] = c.g, block[i + 2] = c.b;
    }
    size_t done = 0;
    for (; done + sizeof block <= bytes; done += sizeof block) std::memcpy(p + done, block, sizeof block);
    if (done < bytes) std::memcpy(p + bytes - sizeof block, block, sizeof block);
}

inline bool is_transparent(const NextUlaState& n, uint16_t entry) {
    return ((entry & 0x1FF) >> 1) == n.transparent;
}

Rgb fallback(const NextUlaState& n) { return Rgb{n.fallback_r, n.fallback_g, n.fallback_b}; }

Rgb border_rgb(uint8_t colour, const UlaPlusPalette* ulaplus, const NextUlaState* next) {
    const uint8_t c = colour & 7;
    if (next) {
        if (!next->enabled) return fallback(*next);
        const std::optional<uint8_t> index =
            next_border_index(next->ulanext, next->ulaplus, next->ink_mask, next->timex_mode, next->hires_ink, c);
        if (!index || is_transparent(*next, next->palette[*index])) return fallback(*next);
        return kRgb333[next->palette[*index] & 0x1FF];
    }
    if (ulaplus) return ulaplus_rgb(ulaplus->palette[8 + c]);
    return kClassicColours[c];
}

inline uint32_t line_address(uint32_t yv) {
    return ((yv & 0xC0) << 5) | ((yv & 7) << 8) | ((yv & 0x38) << 2);
}

constexpr uint16_t kFallbackCode = NextUlaLineCache::kFallbackCode;

// One screen column of the Next's picture resolved once for the pixels that read it:
// its bitmap byte and, for paper (0) and ink (1), the code its pixels take.
struct NextColumn {
    uint8_t bits = 0;
    uint16_t code[2];
};

NextColumn next_column(const NextUlaState& n, std::span<const uint8_t> memory, const std::array<uint8_t, 768>& work,
                       uint32_t la, uint32_t ar, uint32_t col, bool flash_phase) {
    uint8_t bits, attr;
    switch (n.timex_mode) {
        case 1:
            bits = memory[0x2000 + la + col];
            attr = memory[0x3800 + ar + col];
            break;
        case 2:
            bits = memory[la + col];
            attr = memory[0x2000 + la + col];
            break;
        default:
            bits = memory[la + col];
            attr = work[ar + col];
            break;
    }
    const NextUlaIndices i = next_attribute_indices(n.ulanext, n.ulaplus, n.ink_mask, attr, flash_phase);
    NextColumn c;
    c.bits = bits;
    const unsigned index[2] = {i.paper, i.ink};
    for (int set = 0; set < 2; ++set)
        c.code[set] = n.enabled && (set || i.has_paper) ? uint16_t(index[set] & 0xFF) : kFallbackCode;
    return c;
}

// The palette entries a line's codes may show, as a set of 256 bits.
using UsedEntries = std::array<uint64_t, 4>;
inline void mark_used(UsedEntries& used, uint16_t code) {
    if (code < 256) used[code >> 6] |= uint64_t(1) << (code & 63);
}

// NextREG 0x14 and the fallback colour, which colour every code alike.
uint32_t colour_key(const NextUlaState& n) {
    return uint32_t(n.transparent) | uint32_t(n.fallback_r) << 8 | uint32_t(n.fallback_g) << 16 |
           uint32_t(n.fallback_b) << 24;
}

// A code's colour: RGB in bits 23:0, the mask (1 for the fallback colour) in bit 24.
uint32_t fallback_word(const NextUlaState& n) {
    return uint32_t(n.fallback_r) | uint32_t(n.fallback_g) << 8 | uint32_t(n.fallback_b) << 16 | 1u << 24;
}
uint32_t entry_word(const NextUlaState& n, uint16_t entry) {
    if (is_transparent(n, entry)) return fallback_word(n);
    const Rgb c = kRgb333[entry & 0x1FF];
    return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16;
}

void fill_colours(std::array<uint32_t, 257>& colours, const NextUlaState& n) {
    for (size_t i = 0; i < 256; ++i) colours[i] = entry_word(n, n.palette[i]);
    colours[kFallbackCode] = fallback_word(n);
}

// The kept colours brought to the state's palette, only the entries that changed made
// again: a copper or a program writes one or two a line.
const std::array<uint32_t, 257>& kept_colours(NextUlaLineCache& k, const NextUlaState& n) {
    if (k.colours_shade == k.shade_id) return k.colours;
    k.colours_shade = k.shade_id;
    const int64_t key = colour_key(n);
    if (k.colours_key != key) {
        fill_colours(k.colours, n);
        k.colours_from = n.palette;
        k.colours_key = key;
    } else if (k.colours_from != n.palette) {
        for (size_t i = 0; i < 256; ++i)
            if (k.colours_from[i] != n.palette[i]) k.colours[i] = entry_word(n, n.palette[i]), k.colours_from[i] = n.palette[i];
    }
    return k.colours;
}

// The display pixels of line `y` inside the clip window, as x1 | x2 << 8, or kNoClipSpan
// where none is: outside it the fallback colour shows whatever the codes are, so a
// window that moves (as a screen saver's does every frame) colours lines again rather
// than decoding them.
constexpr uint32_t kNoClipSpan = 0x10000;
uint32_t clip_span(const NextUlaState& n, uint32_t y) {
    return y >= n.clip_y1 && y <= n.clip_y2 && n.clip_x1 <= n.clip_x2 ? uint32_t(n.clip_x1) | uint32_t(n.clip_x2) << 8
                                                                       : kNoClipSpan;
}

// What decides a line's palette indices besides the screen bytes it reads, in one word:
// the state without what only colours them.
uint64_t decode_word(const NextUlaState& n) {
    return uint64_t(n.timex_mode) | uint64_t(n.hires_ink) << 8 | uint64_t(n.ink_mask) << 16 |
           uint64_t(n.scroll_y) << 24 | uint64_t(n.scroll_x) << 32 | uint64_t(n.enabled) << 40 |
           uint64_t(n.ulanext) << 41 | uint64_t(n.ulaplus) << 42 | uint64_t(n.display_fallback) << 43 |
           uint64_t(n.hires_shift) << 44 | uint64_t(1) << 52;
}

// The call's colouring numbered: the same palette and key as the last call keep its
// number.
void note_shade(NextUlaLineCache& k, const NextUlaState& n) {
    const int64_t key = colour_key(n);
    if (k.shade_id != 0 && k.shade_key == key && std::memcmp(k.shade_palette.data(), n.palette.data(), 512) == 0)
        return;
    ++k.shade_id;
    k.shade_key = key;
    k.shade_palette = n.palette;
}

// Whether a kept line's colours are those the state gives its codes now (its clip
// window's span included). Where the
// palette differs only in entries the line does not show, the line takes the new
// palette as its own, so that the next look is one comparison again.
bool colours_stand(NextUlaLineCache& k, size_t y, const NextUlaState& n) {
    if (k.clip_span[y] != clip_span(n, uint32_t(y))) return false;
    if (k.line_shade[y] == k.shade_id) return true;
    if (k.colour_key[y] != colour_key(n)) return false;
    uint16_t* then = k.palette.data() + y * 256;
    if (std::memcmp(then, n.palette.data(), 512) == 0) return k.line_shade[y] = k.shade_id, true;
    for (size_t w = 0; w < 4; ++w)
        for (uint64_t bits = k.used[y][w]; bits != 0; bits &= bits - 1) {
            const size_t i = w * 64 + size_t(std::countr_zero(bits));
            // Bits 10:9 of an entry are Layer 2's; the ULA reads bits 8:0.
            if ((then[i] ^ n.palette[i]) & 0x1FF) return false;
        }
    std::memcpy(then, n.palette.data(), 512);
    k.line_shade[y] = k.shade_id;
    return true;
}

// A display line's 512 half-pixel codes as colours: `out` the 512 output pixels of the
// display area, `mask` its 256 display pixels, the fallback colour outside the clip
// window's `span`. In the standard modes the two halves of a pixel have one code; in
// hi-res each has its own and the mask takes the right one.
void colour_codes(const uint16_t* codes, const std::array<uint32_t, 257>& colours, bool hires, uint32_t span,
                  uint8_t* out, uint8_t* mask) {
    const uint32_t from = span == kNoClipSpan ? 0 : span & 0xFF, to = span == kNoClipSpan ? 0 : (span >> 8) + 1;
    const uint32_t fb = colours[kFallbackCode];
    const auto pair = [&](uint32_t p, uint32_t w) {
        uint8_t* q = out + 6 * p;
        if constexpr (std::endian::native == std::endian::little) {
            // Two stores straight from registers, r g b r then g b.
            const uint32_t head = (w & 0xFFFFFF) | w << 24;
            const uint16_t tail = uint16_t(w >> 8);
            std::memcpy(q, &head, 4);
            std::memcpy(q + 4, &tail, 2);
        } else {
            q[0] = q[3] = uint8_t(w), q[1] = q[4] = uint8_t(w >> 8), q[2] = q[5] = uint8_t(w >> 16);
        }
        mask[p] = uint8_t(w >> 24);
    };
    for (uint32_t p = 0; p < from; ++p) pair(p, fb);
    for (uint32_t p = to; p < 256; ++p) pair(p, fb);
    if (hires) {
        for (uint32_t x = 2 * from; x < 2 * to; ++x) {
            const uint32_t w = colours[codes[x]];
            out[3 * x] = uint8_t(w), out[3 * x + 1] = uint8_t(w >> 8), out[3 * x + 2] = uint8_t(w >> 16);
        }
        for (uint32_t p = from; p < to; ++p) mask[p] = uint8_t(colours[codes[2 * p + 1]] >> 24);
        return;
    }
    for (uint32_t p = from; p < to; ++p) pair(p, colours[codes[2 * p]]);
}

}  // namespace

NextUlaIndices next_attribute_indices(bool ulanext, bool ulaplus, uint8_t ink_mask, uint8_t attr, bool flash_phase) {
    NextUlaIndices i;
    if (ulanext) {
        i.ink = attr & ink_mask;
        const uint8_t m = ink_mask;
        if (m != 0 && m != 255 && ((m + 1) & m) == 0) i.paper = uint8_t(0x80 | (attr >> std::popcount(m)));
        else i.has_paper = false;
    } else if (ulaplus) {
        i.ink = uint8_t(0xC0 | ((attr >> 2) & 0x30) | (attr & 7));
        i.paper = uint8_t(0xC8 | ((attr >> 2) & 0x30) | ((attr >> 3) & 7));
    } else {
        const unsigned bright = (attr & 0x40) ? 8 : 0;
        i.ink = uint8_t((attr & 7) | bright);
        i.paper = uint8_t(16 + ((attr >> 3) & 7) + bright);
        if ((attr & 0x80) && flash_phase) std::swap(i.ink, i.paper);
    }
    return i;
}

NextUlaIndices next_hires_indices(bool ulanext, uint8_t ink_mask, uint8_t c) {
    const uint8_t attr = uint8_t(0x40 | (~c & 7) << 3 | (c & 7));
    return next_attribute_indices(ulanext, false, ink_mask, attr, false);
}

std::optional<uint8_t> next_border_index(bool ulanext, bool ulaplus, uint8_t ink_mask, uint8_t timex_mode,
                                         uint8_t hires_ink, uint8_t border) {
    if (timex_mode == 6) {
        const NextUlaIndices i = next_hires_indices(ulanext, ink_mask, hires_ink);
        if (!i.has_paper) return std::nullopt;
        return i.paper;
    }
    const uint8_t c = border & 7;
    return uint8_t(ulanext ? (c | 0x80u) : ulaplus ? (c | 0xC8u) : (c | 0x10u));
}

const std::array<uint8_t, 8> kExpand3 = make_expand3();
const std::array<Rgb, 16> kClassicColours = make_classic();
const std::array<Rgb, 512> kRgb333 = make_rgb333();

Rgb ulaplus_rgb(uint8_t byte) {
    const unsigned b = byte & 3;
    return Rgb{kExpand3[(byte >> 2) & 7], kExpand3[(byte >> 5) & 7], kExpand3[(2 * b + (b != 0)) & 7]};
}

void render_ula_frame(std::span<uint8_t> out, const FrameGeometry& geometry, const UlaRenderInput& in) {
    // A local copy: byte stores into the picture could otherwise alias the geometry and
    // force a reload of every field per pixel.
    const FrameGeometry g = geometry;
    if (g.scale == 0) broken_invariant("scale 0");
    if (out.size() < g.buffer_bytes()) broken_invariant("output buffer smaller than the geometry");
    if (in.next && in.mask.size() != kNextMaskBytes) broken_invariant("mask buffer is not 256 x 192");
    const bool timex = in.next && in.next->timex_mode != 0;
    if (in.memory.size() < (timex ? 0x4000u : 0x1B00u)) broken_invariant("screen memory too short");
    if (g.left + g.active_width > g.stride || g.active_width / g.scale > 256) broken_invariant("geometry");
    if (in.next && (g.scale != 2 || g.active_width != 512 || g.active_height > 192))
        broken_invariant("the Next's picture in another geometry than its own");

    const UlaPlusPalette* ulaplus = in.ulaplus && in.ulaplus->enabled ? in.ulaplus : nullptr;
    const NextUlaState* next = in.next;

    for (const AttrEvent& e : in.attrs)
        if (e.index >= 768) broken_invariant("attribute event index above 767");
    // The attributes as they stood when the frame began: memory holds the effect of every
    // logged write, so undo the writes to the page shown, newest first. Worked out when a
    // line first reads them: a call of kept, border or fallback lines never does.
    std::array<uint8_t, 768> work;
    bool work_ready = false;
    const auto ready_work = [&] {
        std::copy_n(in.memory.begin() + 0x1800, 768, work.begin());
        for (size_t i = in.attrs.size(); i-- > 0;)
            if (in.attrs[i].page == in.page) work[in.attrs[i].index] = in.attrs[i].previous;
        work_ready = true;
    };

    size_t border_at = 0;
    uint8_t border_colour = in.border.empty() ? 0 : in.border[0].colour;
    Rgb border = border_rgb(border_colour, ulaplus, next);
    size_t attr_at = 0;
    const bool flash_phase = (in.frame_counter & 0x10) != 0;
    const uint32_t end_row = std::min(in.end_row, g.height);
    const uint32_t display_end = g.top + g.active_height;
    const uint32_t right = g.left + g.active_width;
    const uint32_t tpl = in.tstates_per_line;

    // The line cache holds lines of the Next's own shape, drawn with no attribute writes
    // to replay.
    NextUlaLineCache* lines = next && !next->display_fallback && in.attrs.empty() ? in.next_lines : nullptr;
    // What a kept line's decoding is compared with: the state without what only colours
    // it (the palette, NextREG 0x14, the fallback colour and the clip window).
    const uint64_t decode_key = lines ? decode_word(*next) : 0;
    if (lines) note_shade(*lines, *next);
    // Without the cache the codes are coloured through a table made once, when a line
    // first needs it.
    std::array<uint32_t, 257> own_colours;
    const std::array<uint32_t, 257>* colours = nullptr;
    const auto colours_now = [&]() -> const std::array<uint32_t, 257>& {
        if (!colours) {
            if (lines) colours = &kept_colours(*lines, *next);
            else fill_colours(own_colours, *next), colours = &own_colours;
        }
        return *colours;
    };
    std::array<uint16_t, NextUlaLineCache::kCodes> own_codes;
    // Only the standard attributes flash, and the hi-res mode has none.
    const bool flash_read = next && !next->ulanext && !next->ulaplus && next->timex_mode != 6;

    for (uint32_t y = in.first_row; y < end_row; ++y) {
        uint8_t* row = out.data() + size_t(y) * g.stride * 3;

        const uint32_t border_instant = (y + 4) * tpl;
        bool moved = false;
        while (border_at + 1 < in.border.size() && in.border[border_at + 1].time <= border_instant) {
            ++border_at;
            moved = true;
        }
        if (moved && in.border[border_at].colour != border_colour) {
            border_colour = in.border[border_at].colour;
            border = border_rgb(border_colour, ulaplus, next);
        }

        if (y < g.top || y >= display_end) {
            fill(row, 0, g.stride, border);
            continue;
        }
        const uint32_t Y = y - g.top;
        fill(row, 0, g.left, border);
        fill(row, right, g.stride, border);

        const uint32_t yv = next ? (Y + next->scroll_y) % 192 : Y;
        const uint32_t la = line_address(yv);
        const uint32_t ar = (yv >> 3) * 32;
        const uint32_t line_instant = (Y + 64) * tpl + uint32_t(in.attr_time_offset);

        if (next && next->display_fallback) {
            fill(row, g.left, right, fallback(*next));
            std::memset(in.mask.data() + size_t(g.active_width / g.scale) * Y, 1, g.active_width / g.scale);
            continue;
        }

        if (!next) {
            if (!work_ready) ready_work();
            for (uint32_t cx = 0; cx < 32; ++cx) {
                const uint32_t instant = line_instant + 4 * cx;
                while (attr_at < in.attrs.size() && in.attrs[attr_at].time <= instant) {
                    const AttrEvent& e = in.attrs[attr_at++];
                    if (e.page == in.page) work[e.index] = e.value;
                }
                const uint8_t bits = in.memory[la + cx];
                const uint8_t attr = work[ar + cx];
                Rgb ink, paper;
                if (ulaplus) {
                    const unsigned clut = (attr >> 6) * 16;
                    ink = ulaplus_rgb(ulaplus->palette[clut + (attr & 7)]);
                    paper = ulaplus_rgb(ulaplus->palette[clut + 8 + ((attr >> 3) & 7)]);
                } else {
                    const unsigned bright = (attr & 0x40) ? 8 : 0;
                    unsigned i = (attr & 7) + bright, p = ((attr >> 3) & 7) + bright;
                    if ((attr & 0x80) && flash_phase) std::swap(i, p);
                    ink = kClassicColours[i];
                    paper = kClassicColours[p];
                }
                const uint32_t x = g.left + cx * 8 * g.scale;
                if (g.scale == 1) {
                    // Built locally so the stores do not alias the reads of the inputs.
                    uint8_t cell[24];
                    for (int i = 0; i < 8; ++i) {
                        const Rgb c = (bits << i) & 0x80 ? ink : paper;
                        cell[3 * i] = c.r, cell[3 * i + 1] = c.g, cell[3 * i + 2] = c.b;
                    }
                    std::memcpy(row + size_t(x) * 3, cell, sizeof cell);
                } else {
                    uint32_t at = x;
                    for (int b = 7; b >= 0; --b) {
                        const Rgb c = (bits >> b) & 1 ? ink : paper;
                        for (uint32_t s = 0; s < g.scale; ++s) put(row, at++, c);
                    }
                }
            }
            continue;
        }

        const NextUlaState& n = *next;
        uint8_t* mask_row = in.mask.data() + 256 * Y;
        uint8_t* display = row + size_t(g.left) * 3;
        // What the line reads of the screen: its bitmap row and its attributes, or in the
        // Timex modes the two halves they take them from.
        uint8_t read[NextUlaLineCache::kReadBytes];
        if (lines) {
            const uint8_t mode = n.timex_mode;
            const uint32_t first = (mode == 1 ? 0x2000u : 0u) + la;
            const uint32_t second = mode == 1 ? 0x3800u + ar : mode == 2 || mode == 6 ? 0x2000u + la : 0x1800u + ar;
            std::memcpy(read, in.memory.data() + first, 32);
            std::memcpy(read + 32, in.memory.data() + second, 32);
            if (lines->valid[Y] && (!lines->flashes[Y] || lines->flash_phase[Y] == flash_phase) &&
                std::memcmp(read, lines->read[Y].data(), sizeof read) == 0 && lines->decoded_under[Y] == decode_key) {
                uint8_t* kept_rgb = lines->rgb.data() + Y * NextUlaLineCache::kRowBytes;
                uint8_t* kept_mask = lines->mask.data() + 256 * Y;
                if (!colours_stand(*lines, Y, n)) {
                    colour_codes(lines->codes.data() + Y * NextUlaLineCache::kCodes, colours_now(), n.timex_mode == 6,
                                 clip_span(n, Y), kept_rgb, kept_mask);
                    std::copy_n(n.palette.begin(), 256, lines->palette.begin() + ptrdiff_t(Y) * 256);
                    lines->colour_key[Y] = colour_key(n);
                    lines->clip_span[Y] = clip_span(n, Y);
                    lines->line_shade[Y] = lines->shade_id;
                }
                std::memcpy(display, kept_rgb, NextUlaLineCache::kRowBytes);
                std::memcpy(mask_row, kept_mask, 256);
                continue;
            }
        }

        // The line decoded into the palette index of each half pixel, then coloured.
        if (!work_ready) ready_work();
        uint16_t* codes = lines ? lines->codes.data() + Y * NextUlaLineCache::kCodes : own_codes.data();
        UsedEntries used{};
        if (n.timex_mode == 6) {
            const NextUlaIndices i = next_hires_indices(n.ulanext, n.ink_mask, n.hires_ink);
            const uint16_t shown[2] = {n.enabled && i.has_paper ? uint16_t(i.paper) : kFallbackCode,
                                       n.enabled ? uint16_t(i.ink) : kFallbackCode};
            mark_used(used, shown[0]), mark_used(used, shown[1]);
            for (uint32_t x = 0; x < 512; ++x) {
                const uint32_t v = x + 2u * n.scroll_x + n.hires_shift;
                const uint32_t addr = la + ((v >> 4) & 31) + ((v & 8) ? 0x2000 : 0);
                const bool set = (in.memory[addr] >> (7 - (v & 7))) & 1;
                codes[x] = shown[set];
            }
        } else for (uint32_t cx = 0; cx < 32; ++cx) {
            const uint32_t instant = line_instant + 4 * cx;
            while (attr_at < in.attrs.size() && in.attrs[attr_at].time <= instant) {
                const AttrEvent& e = in.attrs[attr_at++];
                if (e.page == in.page) work[e.index] = e.value;
            }
            // A column's codes are resolved once for the pixels that read it; the
            // attribute writes up to this cell are in `work` already.
            uint16_t* cell = codes + cx * 16;
            if ((n.scroll_x & 7) == 0) {
                // The common cell: one screen column.
                const NextColumn column = next_column(n, in.memory, work, la, ar, (cx + n.scroll_x / 8) & 31, flash_phase);
                mark_used(used, column.code[0]), mark_used(used, column.code[1]);
                for (uint32_t i = 0; i < 8; ++i) cell[2 * i] = cell[2 * i + 1] = column.code[(column.bits >> (7 - i)) & 1];
                continue;
            }
            uint32_t resolved = ~0u;
            NextColumn column;
            for (uint32_t i = 0; i < 8; ++i) {
                const uint32_t p = cx * 8 + i;
                const uint32_t sx = p + n.scroll_x;
                const uint32_t col = (sx >> 3) & 31;
                if (col != resolved) {
                    resolved = col;
                    column = next_column(n, in.memory, work, la, ar, col, flash_phase);
                    mark_used(used, column.code[0]), mark_used(used, column.code[1]);
                }
                cell[2 * i] = cell[2 * i + 1] = column.code[(column.bits >> (7 - (sx & 7))) & 1];
            }
        }
        colour_codes(codes, colours_now(), n.timex_mode == 6, clip_span(n, Y), display, mask_row);

        if (lines) {
            std::memcpy(lines->read[Y].data(), read, sizeof read);
            std::memcpy(lines->rgb.data() + Y * NextUlaLineCache::kRowBytes, display, NextUlaLineCache::kRowBytes);
            std::memcpy(lines->mask.data() + 256 * Y, mask_row, 256);
            lines->decoded_under[Y] = decode_key;
            std::copy_n(n.palette.begin(), 256, lines->palette.begin() + ptrdiff_t(Y) * 256);
            lines->used[Y] = used;
            lines->colour_key[Y] = colour_key(n);
            lines->clip_span[Y] = clip_span(n, Y);
            lines->line_shade[Y] = lines->shade_id;
            lines->valid[Y] = true;
            lines->flash_phase[Y] = flash_phase;
            // The line's attributes are the second half of what it read.
            lines->flashes[Y] = flash_read && std::any_of(read + 32, read + 64, [](uint8_t a) { return a & 0x80; });
        }
    }
}

}  // namespace korvale::spectrum
