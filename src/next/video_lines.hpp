// What the Next's picture stages share: the frame's shape, the transparency and
// fallback colour rules, and reads of the physical memory that never leave it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <tuple>

#include "next/memory.hpp"
#include "spectrum/video.hpp"

namespace korvale::next {

inline constexpr uint32_t kFrameColumns = 640, kFrameLines = 256;
inline constexpr uint32_t kDisplayLeft = 64, kDisplayRight = 576;  // frame columns
inline constexpr uint32_t kDisplayTop = 32, kDisplayBottom = 224;   // frame lines
inline constexpr uint32_t kDisplayLines = 192;

constexpr bool in_display(uint32_t line, uint32_t column) {
    return line >= kDisplayTop && line < kDisplayBottom && column >= kDisplayLeft && column < kDisplayRight;
}

// A palette entry is transparent when its bits 8:1 equal NextREG 0x14; the lowest blue
// bit plays no part.
constexpr bool is_transparent(uint16_t entry, uint8_t transparent) { return uint8_t(entry >> 1) == transparent; }

// NextREG 0x4A, RGB332, widened to nine bits: the third blue bit is set when either of
// the two is.
constexpr uint16_t fallback_colour(uint8_t nr4a) { return uint16_t(nr4a * 2 + ((nr4a & 3) ? 1 : 0)); }

inline spectrum::Rgb rgb(uint16_t colour) { return spectrum::kRgb333[colour & 0x1FF]; }

// The RGB of each 9-bit colour as one word, red in the low byte, as the stages write a
// run of pixels of one colour.
inline constexpr std::array<uint32_t, 512> kRgbWords = [] {
    std::array<uint32_t, 512> t{};
    const auto level = [](uint32_t v) { return (v << 5) | (v << 2) | (v >> 1); };
    for (uint32_t i = 0; i < 512; ++i) t[i] = level((i >> 6) & 7) | level((i >> 3) & 7) << 8 | level(i & 7) << 16;
    return t;
}();
inline uint32_t rgb_word(spectrum::Rgb c) { return uint32_t(c.r) | uint32_t(c.g) << 8 | uint32_t(c.b) << 16; }

// `count` (1, 2 or 4) pixels of colour `word` from frame column `column` on.
template <uint32_t count>
inline void put_word(uint8_t* row, uint32_t column, uint32_t word) {
    uint8_t* p = row + size_t(column) * 3;
    if constexpr (count == 4 && std::endian::native == std::endian::little) {
        // r g b r g b r g, then b r g b.
        const uint64_t w = word;
        const uint64_t head = w | w << 24 | w << 48;
        const uint32_t tail = uint32_t(w >> 16) | word << 8;
        std::memcpy(p, &head, 8);
        std::memcpy(p + 8, &tail, 4);
    } else if constexpr (count == 2 && std::endian::native == std::endian::little) {
        // Two stores straight from registers, r g b r then g b: a six-byte copy goes
        // through the stack and stalls on reading its last two bytes back.
        const uint32_t head = word | word << 24;
        const uint16_t tail = uint16_t(word >> 8);
        std::memcpy(p, &head, 4);
        std::memcpy(p + 4, &tail, 2);
    } else {
        for (uint32_t i = 0; i < count; ++i, p += 3) p[0] = uint8_t(word), p[1] = uint8_t(word >> 8), p[2] = uint8_t(word >> 16);
    }
}

// As put_word, but where `keep` holds the pixels stay as they are; both ways the
// bytes are stored, so the choice costs no branch.
template <uint32_t count>
inline void keep_or_put_word(uint8_t* row, uint32_t column, bool keep, uint32_t word) {
    uint8_t* p = row + size_t(column) * 3;
    if constexpr (count == 2 && std::endian::native == std::endian::little) {
        uint32_t old_head;
        uint16_t old_tail;
        std::memcpy(&old_head, p, 4);
        std::memcpy(&old_tail, p + 4, 2);
        const uint32_t head = keep ? old_head : word | word << 24;
        const uint16_t tail = keep ? old_tail : uint16_t(word >> 8);
        std::memcpy(p, &head, 4);
        std::memcpy(p + 4, &tail, 2);
    } else {
        for (uint32_t i = 0; i < count; ++i, p += 3) {
            const uint32_t old = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
            const uint32_t w = keep ? old : word;
            p[0] = uint8_t(w), p[1] = uint8_t(w >> 8), p[2] = uint8_t(w >> 16);
        }
    }
}

inline void put_rgb(uint8_t* row, uint32_t column, spectrum::Rgb c) {
    uint8_t* p = row + size_t(column) * 3;
    p[0] = c.r, p[1] = c.g, p[2] = c.b;
}

// A table a stage derives from a 256-entry palette and one key byte, built again only
// when either differs from what it was last built from: a line at a time, building it
// would cost more than the stage itself. The palette is compared in full, so a change
// by any path shows at once.
template <class Table, class Key = uint8_t>
struct PaletteDerived {
    Table table{};
    std::array<uint16_t, 256> palette{};
    int64_t key = -1;  // none built yet
    uint64_t generation = 0;  // tables built so far, for what keeps results made through one

    template <class Build>
    const Table& get(std::span<const uint16_t> from, Key with, Build build) {
        if (key != int64_t(with) || from.size() < palette.size() ||
            !std::equal(palette.begin(), palette.end(), from.begin())) {
            build(from, with, table);
            std::copy_n(from.begin(), std::min(from.size(), palette.size()), palette.begin());
            key = int64_t(with);
            ++generation;
        }
        return table;
    }

    // As get, for a table of one element per palette entry made by `entry(colour, key)`:
    // where only some entries changed, as a write a line does, only those are made again.
    template <class Entry>
    const Table& get_each(std::span<const uint16_t> from, Key with, Entry entry) {
        const size_t n = std::min(from.size(), palette.size());
        if (key != int64_t(with) || n < palette.size()) {
            for (size_t i = 0; i < n; ++i) table[i] = entry(from[i], with);
            std::copy_n(from.begin(), n, palette.begin());
            key = int64_t(with);
            ++generation;
        } else if (!std::equal(palette.begin(), palette.end(), from.begin())) {
            // Sixteen entries compared at a time: most of them stand.
            static_assert(std::tuple_size_v<decltype(palette)> % 16 == 0);
            for (size_t i = 0; i < n; i += 16) {
                uint64_t was[4], now[4];
                std::memcpy(was, palette.data() + i, 32);
                std::memcpy(now, from.data() + i, 32);
                if (((was[0] ^ now[0]) | (was[1] ^ now[1]) | (was[2] ^ now[2]) | (was[3] ^ now[3])) == 0) continue;
                for (size_t j = i; j < i + 16; ++j) {
                    if (palette[j] == from[j]) continue;
                    table[j] = entry(from[j], with);
                    palette[j] = from[j];
                }
            }
            ++generation;
        }
        return table;
    }
};

// The physical memory as the picture reads it: bytes past its end read as 0xFF, as the
// CPU finds them.
struct RamView {
    std::span<const uint8_t> ram;

    uint8_t at(uint64_t offset) const { return offset < ram.size() ? ram[offset] : 0xFF; }
    // Byte `offset` from the start of SRAM page `page`, running on into the pages after.
    uint8_t sram(uint32_t page, uint32_t offset) const { return at(uint64_t(kSramBase) + uint64_t(page) * 0x2000 + offset); }
    // `bytes` from SRAM page `page` on when they all lie in the memory, else nothing.
    std::span<const uint8_t> sram_run(uint32_t page, uint32_t bytes) const {
        const uint64_t start = uint64_t(kSramBase) + uint64_t(page) * 0x2000;
        if (start + bytes > ram.size()) return {};
        return ram.subspan(size_t(start), bytes);
    }
    // `bytes` from SRAM page `page` on, straight from the memory when they all lie in it,
    // else copied into `scratch` (at least `bytes` long) with what lies beyond as 0xFF;
    // so a stage checks its window once and indexes it freely.
    std::span<const uint8_t> sram_window(uint32_t page, uint32_t bytes, std::span<uint8_t> scratch) const {
        if (const auto run = sram_run(page, bytes); !run.empty()) return run;
        for (uint32_t i = 0; i < bytes; ++i) scratch[i] = sram(page, i);
        return scratch.first(bytes);
    }
};

}  // namespace korvale::next
