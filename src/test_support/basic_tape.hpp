// A tape for tests that load one: a one-line BASIC program, 10 POKE 30000,42, that runs
// itself once loaded, saved as the ROM saves it (a header block and a data block).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace korvale::test_support {

inline constexpr uint16_t kPokedAddress = 30000;
inline constexpr uint8_t kPokedValue = 42;

inline std::vector<uint8_t> poke_tape() {
    const std::vector<uint8_t> line{0x00, 0x0A, 22, 0x00, 0xF4, '3', '0', '0', '0', '0', 0x0E, 0x00, 0x00, 0x30,
                                    0x75, 0x00, ',', '4', '2', 0x0E, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x0D};
    std::vector<uint8_t> header{0x00, 't', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    for (const uint16_t w : {uint16_t(line.size()), uint16_t(10), uint16_t(line.size())})
        header.push_back(uint8_t(w)), header.push_back(uint8_t(w >> 8));
    std::vector<uint8_t> tap;
    for (const auto& [flag, body] : {std::pair<uint8_t, const std::vector<uint8_t>*>{0x00, &header}, {0xFF, &line}}) {
        const size_t n = body->size() + 2;
        tap.push_back(uint8_t(n)), tap.push_back(uint8_t(n >> 8)), tap.push_back(flag);
        tap.insert(tap.end(), body->begin(), body->end());
        uint8_t sum = flag;
        for (uint8_t b : *body) sum ^= b;
        tap.push_back(sum);
    }
    return tap;
}

}  // namespace korvale::test_support
