#include "next/lores.hpp"

#include <algorithm>

namespace korvale::next {

void lores_render_lines(const LoRes& l, const LoResSource& s, std::span<uint8_t> frame, std::span<uint8_t> ula_mask,
                        uint32_t first, uint32_t end) {
    if (s.palette.size() < 256) return;
    const uint32_t from = std::max(first, kDisplayTop), to = std::min(end, kDisplayBottom);
    const uint32_t x2 = std::min<uint32_t>(s.clip.x2, 255);
    // Radastan's picture starts one page on when its XOR bit and port 0xFF bit 0 differ.
    const uint32_t radastan_page = s.screen_page + ((l.radastan_xor != s.port_ff_bit0) ? 1 : 0);
    for (uint32_t line = from; line < to; ++line) {
        const uint32_t y = line - kDisplayTop;
        if (y < s.clip.y1 || y > s.clip.y2) continue;
        uint32_t ys = y + l.scroll_y;
        if (ys >= 192) ys = (ys + 64) & 0xFF;
        const uint32_t r = ys / 2;
        uint8_t* row = frame.data() + size_t(line) * kFrameColumns * 3;
        uint8_t* mask = ula_mask.data() + size_t(y) * 256;
        for (uint32_t x = s.clip.x1; x <= x2; ++x) {
            const uint32_t xs = (x + l.scroll_x) & 0xFF;
            uint8_t index;
            if (!l.radastan) {
                const uint32_t c = xs / 2;
                const uint32_t offset =
                    ys < 96 ? r * 128 + c : ((r * 128) & 0x7FF) + ((r * 128 + 0x800) & 0x3800) + c;
                index = uint8_t(s.ram.sram(s.screen_page, offset) + l.palette_offset * 16);
            } else {
                const uint8_t byte = s.ram.sram(radastan_page, r * 64 + xs / 4);
                const uint8_t nibble = (xs & 2) ? byte & 0x0F : byte >> 4;
                index = uint8_t(nibble | l.palette_offset << 4 | (s.ulaplus ? 0xC0 : 0));
            }
            const uint16_t entry = s.palette[index];
            const bool clear = is_transparent(entry, s.transparent);
            const spectrum::Rgb c = clear ? s.fallback : rgb(entry);
            put_rgb(row, kDisplayLeft + 2 * x, c);
            put_rgb(row, kDisplayLeft + 2 * x + 1, c);
            mask[x] = clear ? 1 : 0;
        }
    }
}

}  // namespace korvale::next
