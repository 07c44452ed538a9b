#include "next/layer2.hpp"

#include <algorithm>
#include <cstring>

namespace korvale::next {

namespace {

// Transparent pixels over entries 0..count - 1.
inline void clear(Layer2Line& out, size_t count) { std::fill_n(out.begin(), count, Layer2Pixel{0}); }

}  // namespace

Layer2Pixel layer2_pixel(uint16_t entry, uint8_t transparent) {
    if (is_transparent(entry, transparent)) return 0;
    return kRgbWords[entry & 0x1FF] | kLayer2Opaque | ((entry & 0x400) ? kLayer2Priority : 0);
}

uint64_t layer2_pair(uint16_t entry, uint8_t transparent) {
    const uint64_t p = layer2_pixel(entry, transparent), rgb = p & kLayer2Rgb;
    return rgb | rgb << 24 | (p >> 24) << 48;
}

void layer2_lookup(std::span<const uint16_t> palette, uint8_t transparent, Layer2Lookup& out) {
    for (uint32_t i = 0; i < out.size() && i < palette.size(); ++i) out[i] = layer2_pixel(palette[i], transparent);
}

bool layer2_put_row(const Layer2& l, const Layer2Source& s, const Layer2Pairs& pairs, uint32_t line, uint8_t* row) {
    if (!l.enabled || !layer2_bank_shown(s.bank) || s.palette.size() < 256 || l.resolution != 1) return false;
    if (line < l.clip.y1 || line > l.clip.y2 || l.clip.x1 != 0 || uint32_t(l.clip.x2) * 4 + 3 < kFrameColumns - 1)
        return false;
    const uint32_t base_page = uint32_t(s.bank) * 2, at_row = (line + l.scroll_y) & 0xFF;
    const uint8_t offset = uint8_t(l.palette_offset << 4);
    // Eight bytes stored a pair, the two past its six rewritten by the next pair; the
    // last pair stores its six alone, so the row's end is never passed.
    const auto put = [](uint8_t* to, uint64_t w) { std::memcpy(to, &w, 8); };
    const auto byte_at = [&](uint32_t col) -> const uint8_t* {
        const std::span<const uint8_t> run = s.ram.sram_run(base_page + col / 32, 0x2000);
        return run.empty() ? nullptr : run.data() + (col % 32) * 256 + at_row;
    };
    uint32_t column = l.scroll_x % 320, j = 0;
    uint8_t* to = row;
    while (j < 319) {
        const uint32_t n = std::min({32 - column % 32, 320 - column, 319 - j});
        uint8_t* const end = to + size_t(n) * 6;
        if (const uint8_t* at = byte_at(column)) {
            if (offset == 0) {
                // Four at a time, in order, as each store runs into the next pair.
                for (; to + 24 <= end; to += 24, at += 4 * 256) {
                    const uint64_t w0 = pairs[at[0]], w1 = pairs[at[256]], w2 = pairs[at[512]], w3 = pairs[at[768]];
                    put(to, w0), put(to + 6, w1), put(to + 12, w2), put(to + 18, w3);
                }
                for (; to < end; to += 6, at += 256) put(to, pairs[at[0]]);
            } else {
                for (; to < end; to += 6, at += 256) put(to, pairs[uint8_t(at[0] + offset)]);
            }
        } else {
            const uint64_t w = pairs[uint8_t(offset + 0xFF)];
            for (; to < end; to += 6) put(to, w);
        }
        j += n;
        column = column + n == 320 ? 0 : column + n;
    }
    const uint8_t* at = byte_at(column);
    const uint64_t w = pairs[uint8_t(offset + (at ? *at : 0xFF))];
    std::memcpy(to, &w, 6);
    return true;
}

bool layer2_fetch_line(const Layer2& l, const Layer2Source& s, uint32_t line, Layer2Line& out) {
    if (!l.enabled || !layer2_bank_shown(s.bank) || s.palette.size() < 256) return false;
    if (!s.lookup) {
        // Built only without the caller's table, and out of the common path: its 1 KB
        // would otherwise be cleared every line.
        Layer2Lookup own;
        layer2_lookup(s.palette, s.transparent, own);
        Layer2Source with = s;
        with.lookup = &own;
        return layer2_fetch_line(l, with, line, out);
    }
    const uint32_t base_page = uint32_t(s.bank) * 2;
    const uint8_t offset = uint8_t(l.palette_offset << 4);
    const Layer2Pixel* table = s.lookup->data();
    auto pixel = [table](uint8_t index) { return table[index]; };

    if (l.resolution == 0) {
        if (line < kDisplayTop || line >= kDisplayBottom) return false;
        const uint32_t y = line - kDisplayTop;
        if (y < l.clip.y1 || y > l.clip.y2) return false;
        const uint32_t row = (y + l.scroll_y) % kDisplayLines;
        const uint32_t x2 = std::min<uint32_t>(l.clip.x2, 255);
        if (l.clip.x1 > x2) return false;
        if (l.clip.x1 != 0 || x2 != 255) clear(out, 256);
        // A row never crosses an 8K page: 32 rows a page.
        const std::span<const uint8_t> run = s.ram.sram_run(base_page + row / 32, 0x2000);
        const uint32_t at = (row % 32) * 256;
        for (uint32_t x = l.clip.x1; x <= x2; ++x) {
            const uint32_t column = (x + l.scroll_x) & 0xFF;
            const uint8_t byte = run.empty() ? 0xFF : run[at + column];
            out[x] = pixel(uint8_t(byte + offset));
        }
        return true;
    }

    if (line < l.clip.y1 || line > l.clip.y2) return false;
    const uint32_t row = (line + l.scroll_y) & 0xFF;
    const uint32_t first = uint32_t(l.clip.x1) * 4;
    const uint32_t last = std::min<uint32_t>(uint32_t(l.clip.x2) * 4 + 3, kFrameColumns - 1);
    if (first > last) return false;
    if (first != 0 || last != kFrameColumns - 1) clear(out, out.size());
    const uint32_t scroll = l.scroll_x % 320;
    const bool wide = l.resolution >= 2;
    // One byte column serves two frame columns; 32 byte columns fill an 8K page, and a
    // page past the end of the memory reads as 0xFF.
    std::array<const uint8_t*, 10> pages;
    for (uint32_t i = 0; i < pages.size(); ++i) {
        const std::span<const uint8_t> run = s.ram.sram_run(base_page + i, 0x2000);
        pages[i] = run.empty() ? nullptr : run.data();
    }
    auto byte_at = [&](uint32_t column) -> uint8_t {
        const uint8_t* page = pages[column / 32];
        return page ? page[(column % 32) * 256 + row] : 0xFF;
    };
    // A leading odd frame column takes the second half of its byte column.
    uint32_t k = first, column = (scroll + first / 2) % 320;
    if (k & 1) {
        const uint8_t byte = byte_at(column);
        out[k++] = pixel(uint8_t(offset + (wide ? byte & 0x0F : byte)));
        column = column + 1 == 320 ? 0 : column + 1;
    }
    // Whole byte columns, a page's run at a time: 256 bytes apart in the page.
    while (k + 1 <= last) {
        const uint32_t n = std::min({32 - column % 32, 320 - column, (last + 1 - k) / 2});
        const uint8_t* page = pages[column / 32];
        const uint8_t* at = page ? page + (column % 32) * 256 + row : nullptr;
        Layer2Pixel* to = out.data() + k;
        if (!at) {
            const Layer2Pixel high = pixel(uint8_t(offset + (wide ? 0x0F : 0xFF))), low = pixel(uint8_t(offset + 0x0F));
            for (uint32_t j = 0; j < n; ++j) to[2 * j] = high, to[2 * j + 1] = wide ? low : high;
        } else if (wide) {
            for (uint32_t j = 0; j < n; ++j) {
                const uint8_t byte = at[j * 256];
                to[2 * j] = pixel(uint8_t(offset + (byte >> 4)));
                to[2 * j + 1] = pixel(uint8_t(offset + (byte & 0x0F)));
            }
        } else if (offset == 0) {
            // In 320 × 256 both frame columns show the byte's one pixel. Without a palette
            // offset the byte is the index as it stands; four at a time spares the loop.
            uint32_t j = 0;
            for (; j + 4 <= n; j += 4, at += 4 * 256, to += 8) {
                const Layer2Pixel p0 = table[at[0]], p1 = table[at[256]], p2 = table[at[512]], p3 = table[at[768]];
                to[0] = p0, to[1] = p0, to[2] = p1, to[3] = p1, to[4] = p2, to[5] = p2, to[6] = p3, to[7] = p3;
            }
            for (; j < n; ++j, at += 256, to += 2) to[0] = to[1] = table[at[0]];
        } else {
            for (uint32_t j = 0; j < n; ++j) {
                const Layer2Pixel p = pixel(uint8_t(at[j * 256] + offset));
                to[2 * j] = p, to[2 * j + 1] = p;
            }
        }
        k += 2 * n;
        column = column + n == 320 ? 0 : column + n;
    }
    if (k == last) {
        const uint8_t byte = byte_at(column);
        out[k] = pixel(uint8_t(offset + (wide ? byte >> 4 : byte)));
    }
    return true;
}

}  // namespace korvale::next
