#include "next/lores.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace korvale::next {

LoResCell lores_cell(uint16_t entry, uint32_t key) {
    const bool clear = is_transparent(entry, uint8_t(key));
    const uint64_t w = clear ? key >> 8 : kRgbWords[entry & 0x1FF];
    // r g b r g b r g, then b r g b.
    return LoResCell{w | w << 24 | w << 48, uint32_t(w >> 16) | uint32_t(w) << 8, uint16_t(clear ? 0x0101 : 0)};
}

void lores_lookup(std::span<const uint16_t> palette, uint32_t key, LoResLookup& out) {
    for (uint32_t i = 0; i < out.size() && i < palette.size(); ++i) out[i] = lores_cell(palette[i], key);
}

namespace {

// The lines from..to - 1 (inside the display area) from `screen`, the mode's whole
// window, through `table`.
void draw(const LoRes& l, const LoResSource& s, const LoResCell* table, const uint8_t* screen, std::span<uint8_t> frame,
          std::span<uint8_t> ula_mask, uint32_t from, uint32_t to) {
    const uint32_t x1 = s.clip.x1, x2 = std::min<uint32_t>(s.clip.x2, 255);
    const uint8_t offset = uint8_t(l.palette_offset * 16);
    const uint8_t radastan_high = uint8_t(l.palette_offset << 4 | (s.ulaplus ? 0xC0 : 0));
    const uint8_t scroll_x = l.scroll_x;
    for (uint32_t line = from; line < to; ++line) {
        const uint32_t y = line - kDisplayTop;
        if (y < s.clip.y1 || y > s.clip.y2) continue;
        uint32_t ys = y + l.scroll_y;
        if (ys >= 192) ys = (ys + 64) & 0xFF;
        const uint32_t r = ys / 2;
        // LoRes rows 48 on start in the second half of the screen.
        const uint8_t* bytes = l.radastan ? screen + r * 64
                               : ys < 96  ? screen + r * 128
                                          : screen + ((r * 128) & 0x7FF) + ((r * 128 + 0x800) & 0x3800);
        uint8_t* row = frame.data() + size_t(line) * kFrameColumns * 3 + size_t(kDisplayLeft) * 3;
        uint8_t* mask = ula_mask.data() + size_t(y) * 256;
        // Pixels come in runs of two display columns that read one source byte (LoRes)
        // or nibble (Radastan); a run of one where the scroll splits a pair at the left
        // edge or the clip cuts one at the right.
        const auto runs = [&](auto radastan_constant) {
            constexpr bool radastan = decltype(radastan_constant)::value;
            const auto cell = [&](uint32_t xs) -> const LoResCell& {
                if constexpr (!radastan) {
                    return table[uint8_t(bytes[xs / 2] + offset)];
                } else {
                    const uint8_t byte = bytes[xs / 4];
                    return table[uint8_t(((xs & 2) ? byte & 0x0F : byte >> 4) | radastan_high)];
                }
            };
            // A run of two: six picture bytes a column, two mask bytes.
            const auto put_pair = [](uint8_t* to, uint8_t* m, const LoResCell& c) {
                std::memcpy(to, &c.head, 8);
                std::memcpy(to + 8, &c.tail, 4);
                std::memcpy(m, &c.mask, 2);
            };
            const auto single = [&](uint32_t x) {
                const LoResCell& c = cell((x + scroll_x) & 0xFF);
                const uint32_t head = uint32_t(c.head);
                const uint16_t tail = uint16_t(c.head >> 32);
                std::memcpy(row + 6 * x, &head, 4);
                std::memcpy(row + 6 * x + 4, &tail, 2);
                mask[x] = uint8_t(c.mask);
            };
            uint32_t x = x1;
            if ((x + scroll_x) & 1) single(x++);
            if constexpr (!radastan) {
                // The pairs read bytes in turn, wrapping once at the row's end.
                while (x < x2) {
                    const uint32_t b = ((x + scroll_x) & 0xFF) / 2;
                    const uint32_t n = std::min((x2 - x + 1) / 2, 128 - b);
                    const uint8_t* at = bytes + b;
                    uint8_t* to = row + 6 * x;
                    uint8_t* m = mask + x;
                    const uint8_t* const end = at + n;
                    for (; end - at >= 2; at += 2, to += 24, m += 4) {
                        put_pair(to, m, table[uint8_t(at[0] + offset)]);
                        put_pair(to + 12, m + 2, table[uint8_t(at[1] + offset)]);
                    }
                    if (at != end) put_pair(to, m, table[uint8_t(*at + offset)]);
                    x += 2 * n;
                }
            } else {
                for (; x < x2; x += 2) put_pair(row + 6 * x, mask + x, cell((x + scroll_x) & 0xFF));
            }
            if (x == x2) single(x);
        };
        if (l.radastan) runs(std::true_type{});
        else runs(std::false_type{});
    }
}

// A screen that runs past the end of the memory or no table from the caller: both
// built here, out of the common path's way.
[[gnu::noinline]] void draw_built(const LoRes& l, const LoResSource& s, uint32_t page, uint32_t bytes,
                                  std::span<uint8_t> frame, std::span<uint8_t> ula_mask, uint32_t from, uint32_t to) {
    std::array<uint8_t, 0x4000> scratch;
    const uint8_t* screen = s.ram.sram_window(page, bytes, scratch).data();
    LoResLookup own;
    if (!s.lookup) lores_lookup(s.palette, lores_lookup_key(s.transparent, s.fallback), own);
    draw(l, s, s.lookup ? s.lookup->data() : own.data(), screen, frame, ula_mask, from, to);
}

}  // namespace

void lores_render_lines(const LoRes& l, const LoResSource& s, std::span<uint8_t> frame, std::span<uint8_t> ula_mask,
                        uint32_t first, uint32_t end) {
    if (s.palette.size() < 256) return;
    const uint32_t from = std::max(first, kDisplayTop), to = std::min(end, kDisplayBottom);
    // Nothing of LoRes on these lines: no window to check, no table to build.
    if (from >= to || s.clip.x1 > std::min<uint32_t>(s.clip.x2, 255)) return;
    if (std::max(from - kDisplayTop, uint32_t(s.clip.y1)) > std::min(to - 1 - kDisplayTop, uint32_t(s.clip.y2))) return;
    // Radastan's picture starts one page on when its XOR bit and port 0xFF bit 0 differ.
    // The screen each mode reads is checked once against the memory: a scroll can take
    // LoRes anywhere in its 16K and Radastan anywhere in its 8K.
    const uint32_t page = l.radastan ? s.screen_page + ((l.radastan_xor != s.port_ff_bit0) ? 1 : 0) : s.screen_page;
    const uint32_t bytes = l.radastan ? 0x2000 : 0x4000;
    const std::span<const uint8_t> screen = s.ram.sram_run(page, bytes);
    if (screen.empty() || !s.lookup) return draw_built(l, s, page, bytes, frame, ula_mask, from, to);
    draw(l, s, s.lookup->data(), screen.data(), frame, ula_mask, from, to);
}

}  // namespace korvale::next
