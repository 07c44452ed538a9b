#include "next/layer2.hpp"

#include <algorithm>

namespace korvale::next {

namespace {

Layer2Pixel pixel(const Layer2Source& s, uint8_t index) {
    const uint16_t entry = s.palette[index];
    if (is_transparent(entry, s.transparent)) return {};
    return Layer2Pixel{true, (entry & 0x400) != 0, uint16_t(entry & 0x1FF)};
}

}  // namespace

void layer2_fetch_line(const Layer2& l, const Layer2Source& s, uint32_t line, Layer2Line& out) {
    out.fill(Layer2Pixel{});
    if (!l.enabled || !layer2_bank_shown(s.bank) || s.palette.size() < 256) return;
    const uint32_t base_page = uint32_t(s.bank) * 2;
    const uint8_t offset = uint8_t(l.palette_offset << 4);

    if (l.resolution == 0) {
        if (line < kDisplayTop || line >= kDisplayBottom) return;
        const uint32_t y = line - kDisplayTop;
        if (y < l.clip.y1 || y > l.clip.y2) return;
        const uint32_t row = (y + l.scroll_y) % kDisplayLines;
        const uint32_t x2 = std::min<uint32_t>(l.clip.x2, 255);
        // A row never crosses an 8K page: 32 rows a page.
        const std::span<const uint8_t> run = s.ram.sram_run(base_page + row / 32, 0x2000);
        const uint32_t at = (row % 32) * 256;
        for (uint32_t x = l.clip.x1; x <= x2; ++x) {
            const uint32_t column = (x + l.scroll_x) & 0xFF;
            const uint8_t byte = run.empty() ? 0xFF : run[at + column];
            out[x] = pixel(s, uint8_t(byte + offset));
        }
        return;
    }

    if (line < l.clip.y1 || line > l.clip.y2) return;
    const uint32_t row = (line + l.scroll_y) & 0xFF;
    const uint32_t first = uint32_t(l.clip.x1) * 4;
    const uint32_t last = std::min<uint32_t>(uint32_t(l.clip.x2) * 4 + 3, kFrameColumns - 1);
    const uint32_t scroll = l.scroll_x % 320;
    const bool wide = l.resolution >= 2;
    // One byte column serves two frame columns; 32 byte columns fill an 8K page, and a
    // page past the end of the memory reads as 0xFF.
    std::array<const uint8_t*, 10> pages;
    for (uint32_t i = 0; i < pages.size(); ++i) {
        const std::span<const uint8_t> run = s.ram.sram_run(base_page + i, 0x2000);
        pages[i] = run.empty() ? nullptr : run.data();
    }
    uint32_t column = (scroll + first / 2) % 320;
    for (uint32_t k = first; k <= last; column = column + 1 == 320 ? 0 : column + 1) {
        const uint8_t* page = pages[column / 32];
        const uint32_t byte = page ? page[(column % 32) * 256 + row] : 0xFF;
        if (!wide) {
            // In 320 × 256 both frame columns show the byte's one pixel.
            const Layer2Pixel p = pixel(s, uint8_t(byte + offset));
            for (uint32_t half = k & 1; half < 2 && k <= last; ++half, ++k) out[k] = p;
            continue;
        }
        for (uint32_t half = k & 1; half < 2 && k <= last; ++half, ++k) {
            const uint8_t index = wide ? uint8_t(offset + (half ? byte & 0x0F : byte >> 4)) : uint8_t(byte + offset);
            out[k] = pixel(s, index);
        }
    }
}

}  // namespace korvale::next
