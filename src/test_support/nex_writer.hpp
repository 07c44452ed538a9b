// .nex programs written by the tests: a header, a loading screen of any kind the format
// declares with a picture that tells its halves apart, and a program that loops at
// 0x8000, so that the two ways of loading it (into memory, or by the machine's own
// loader from the card) can be held to each other.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvale::test_support {

// The loading-screen kinds by the header's flags (screen flags, second screen flags).
struct NexScreenChoice {
    const char* name;
    uint8_t flags;
    uint8_t flags2;
};
inline constexpr NexScreenChoice kNexScreens[] = {
    {"layer2", 0x01, 0},    {"layer2_np", 0x81, 0},    {"ula", 0x02, 0},         {"lores", 0x04, 0},
    {"lores_np", 0x84, 0},  {"hires", 0x08, 0},        {"hicolour", 0x10, 0},    {"l2_320", 0x40, 1},
    {"l2_320_np", 0xC0, 1}, {"l2_640", 0x40, 2},       {"tilemap", 0x40, 3},     {"tilemap_np", 0xC0, 3},
};

struct NexProgram {
    uint8_t flags = 0, flags2 = 0;
    uint8_t border = 3;
    uint16_t pc = 0x8000, sp = 0xBFF0;
    uint16_t file_handle = 0;
    uint8_t start_delay = 0;
    uint8_t timex_colour = 0x10;
    // NextREGs 0x6B, 0x6C, 0x6E, 0x6F for a tilemap screen: 40 x 32 with attributes,
    // the map at 0x6000 in bank 5, the tiles at 0x4000.
    std::array<uint8_t, 4> tilemap{0x80, 0x00, 0x20, 0x00};
};

// Palette entries 1 and 2 red and blue, the others grey, in the file's two bytes each.
inline std::vector<uint8_t> nex_palette() {
    std::vector<uint8_t> p(512, 0);
    for (size_t i = 0; i < 256; ++i) p[2 * i] = 0x92, p[2 * i + 1] = 0;
    p[2] = 0xE0, p[3] = 0;  // 1: red
    p[4] = 0x03, p[5] = 1;  // 2: blue
    return p;
}

// The screen's block: its top (or left) half in colour 1 and the rest in colour 2, in
// the layout of its kind.
inline std::vector<uint8_t> nex_screen(uint8_t flags, uint8_t flags2) {
    std::vector<uint8_t> s;
    auto put = [&](size_t n, auto byte_at) {
        for (size_t i = 0; i < n; ++i) s.push_back(uint8_t(byte_at(i)));
    };
    if (flags & 0x01) put(49152, [](size_t i) { return i < 49152 / 2 ? 1 : 2; });
    if (flags & 0x02) {
        put(6144, [](size_t i) { return i < 2048 ? 0xFF : 0x00; });  // the top third in ink
        put(768, [](size_t) { return 0x0A; });                       // red ink, blue paper
    }
    if (flags & 0x04) put(12288, [](size_t i) { return i < 6144 ? 1 : 2; });
    if (flags & 0x08) put(12288, [](size_t i) { return i < 6144 ? 0xFF : 0x00; });
    if (flags & 0x10) put(12288, [](size_t i) { return i < 6144 ? (i < 2048 ? 0xFF : 0x00) : 0x0A; });
    if ((flags & 0x40) && flags2 == 1) put(81920, [](size_t i) { return i < 40960 ? 1 : 2; });
    if ((flags & 0x40) && flags2 == 2) put(81920, [](size_t i) { return i < 40960 ? 0x11 : 0x22; });
    if ((flags & 0x40) && flags2 == 3) {
        // Bank 5: tile 0 in colour 1 and tile 1 in colour 2 (4 bits a pixel) from 0x4000,
        // the 40 x 32 map of tile numbers and attributes from 0x6000, the top half tile 0.
        put(16384, [](size_t i) -> uint8_t {
            if (i < 32) return 0x11;
            if (i < 64) return 0x22;
            if (i < 0x2000) return 0;
            const size_t cell = (i - 0x2000) / 2;
            if (cell >= 40 * 32) return 0;
            return (i % 2 == 0 && cell >= 40 * 16) ? 1 : 0;
        });
    }
    return s;
}

// The whole file: header, palette, screen, then bank 2 with JR $ at 0x8000 and bank 0.
inline std::vector<uint8_t> nex_program(const NexProgram& p) {
    std::vector<uint8_t> f(512, 0);
    const bool v13 = p.flags & 0x40;
    const std::string version = v13 ? "V1.3" : "V1.2";
    f[0] = 'N', f[1] = 'e', f[2] = 'x', f[3] = 't';
    for (size_t i = 0; i < 4; ++i) f[4 + i] = uint8_t(version[i]);
    f[9] = 2;
    f[10] = p.flags;
    f[11] = p.border;
    f[12] = uint8_t(p.sp), f[13] = uint8_t(p.sp >> 8);
    f[14] = uint8_t(p.pc), f[15] = uint8_t(p.pc >> 8);
    f[18 + 2] = f[18 + 0] = 1;
    f[133] = p.start_delay;
    f[138] = p.timex_colour;
    f[140] = uint8_t(p.file_handle), f[141] = uint8_t(p.file_handle >> 8);
    f[152] = p.flags2;
    for (size_t i = 0; i < 4; ++i) f[154 + i] = p.tilemap[i];
    const bool palette = !(p.flags & 0x80) && ((p.flags & 0x05) || (v13 && p.flags2 != 0));
    if (palette) {
        const std::vector<uint8_t> pal = nex_palette();
        f.insert(f.end(), pal.begin(), pal.end());
    }
    const std::vector<uint8_t> screen = nex_screen(p.flags, p.flags2);
    f.insert(f.end(), screen.begin(), screen.end());
    if (v13) {
        const uint32_t at = uint32_t(f.size());
        for (int k = 0; k < 4; ++k) f[144 + k] = uint8_t(at >> (8 * k));
    }
    std::vector<uint8_t> bank2(16384, 0);
    bank2[0] = 0x18, bank2[1] = 0xFE;  // 0x8000: JR $
    f.insert(f.end(), bank2.begin(), bank2.end());
    f.resize(f.size() + 16384, 0);  // bank 0
    return f;
}

}  // namespace korvale::test_support
