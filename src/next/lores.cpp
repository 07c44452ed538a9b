#include "next/lores.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

namespace korvale::next {

void lores_render_lines(const LoRes& l, const LoResSource& s, std::span<uint8_t> frame, std::span<uint8_t> ula_mask,
                        uint32_t first, uint32_t end) {
    if (s.palette.size() < 256) return;
    const uint32_t from = std::max(first, kDisplayTop), to = std::min(end, kDisplayBottom);
    const uint32_t x2 = std::min<uint32_t>(s.clip.x2, 255);
    // Radastan's picture starts one page on when its XOR bit and port 0xFF bit 0 differ.
    const uint32_t radastan_page = s.screen_page + ((l.radastan_xor != s.port_ff_bit0) ? 1 : 0);
    // The screen each mode reads, checked once against the memory: a scroll can take
    // LoRes anywhere in its 16K and Radastan anywhere in its 8K.
    std::array<uint8_t, 0x4000> scratch;
    const uint8_t* screen = l.radastan ? s.ram.sram_window(radastan_page, 0x2000, scratch).data()
                                       : s.ram.sram_window(s.screen_page, 0x4000, scratch).data();
    const uint8_t offset = uint8_t(l.palette_offset * 16);
    const uint8_t radastan_high = uint8_t(l.palette_offset << 4 | (s.ulaplus ? 0xC0 : 0));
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
        uint8_t* row = frame.data() + size_t(line) * kFrameColumns * 3;
        uint8_t* mask = ula_mask.data() + size_t(y) * 256;
        // Locals: the byte stores into the picture could otherwise alias every input.
        const uint16_t* palette = s.palette.data();
        const uint8_t transparent = s.transparent, scroll_x = l.scroll_x;
        const uint32_t fallback = rgb_word(s.fallback);
        // Pixels come in runs that read one source byte (LoRes) or nibble (Radastan):
        // two, or one where the scroll splits a pair or the clip cuts one. Each run's
        // colour is reckoned once.
        const auto runs = [&](auto radastan_constant) {
            constexpr bool radastan = decltype(radastan_constant)::value;
            for (uint32_t x = s.clip.x1; x <= x2;) {
                const uint32_t xs = (x + scroll_x) & 0xFF;
                uint8_t index;
                if constexpr (!radastan) {
                    index = uint8_t(bytes[xs / 2] + offset);
                } else {
                    const uint8_t byte = bytes[xs / 4];
                    index = uint8_t(((xs & 2) ? byte & 0x0F : byte >> 4) | radastan_high);
                }
                const uint16_t entry = palette[index];
                const bool clear = is_transparent(entry, transparent);
                const uint32_t word = clear ? fallback : kRgbWords[entry & 0x1FF];
                const uint8_t flag = clear ? 1 : 0;
                if ((xs & 1) == 0 && x < x2) {
                    put_word<4>(row, kDisplayLeft + 2 * x, word);
                    mask[x] = mask[x + 1] = flag;
                    x += 2;
                } else {
                    put_word<2>(row, kDisplayLeft + 2 * x, word);
                    mask[x] = flag;
                    x += 1;
                }
            }
        };
        if (l.radastan) runs(std::true_type{});
        else runs(std::false_type{});
    }
}

}  // namespace korvale::next
