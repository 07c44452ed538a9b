// What both painters are held to: a test card whose every pixel differs from its
// neighbours (so a painter that samples the wrong row or column shows it), the cases of
// canvas, frame and setting to draw it in, and the picture the rules give, worked out
// pixel by pixel.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "desktop/present.hpp"

namespace korvale::desktop::testing {

inline std::vector<uint8_t> test_card(uint32_t fw, uint32_t fh) {
    std::vector<uint8_t> rgb(size_t(fw) * fh * 3);
    for (uint32_t y = 0; y < fh; ++y)
        for (uint32_t x = 0; x < fw; ++x) {
            uint8_t* p = rgb.data() + (size_t(y) * fw + x) * 3;
            // White, the darkest greys (18 and 19) and everything between turn up.
            p[0] = uint8_t(x * 37 + y * 11);
            p[1] = uint8_t((x + 3) * (y + 5) * 7);
            p[2] = (x + y) % 5 == 0 ? 255 : uint8_t(18 + (x ^ y) % 2);
        }
    return rgb;
}

struct PresentCase {
    uint32_t dw, dh;
    uint32_t fw, fh;
    machines::MachineKind kind;
    bool aspect;
    uint8_t weight;
    std::string name() const {
        return fmt::format("{}x{} canvas, {}x{} frame, kind {}, aspect {}, weight {}", dw, dh, fw, fh, int(kind), aspect,
                           weight);
    }
};

// Each canvas and frame with the weights and aspect settings where they matter: every
// weight where rows repeat, both aspect settings where the shapes differ.
inline std::vector<PresentCase> present_cases() {
    using machines::MachineKind;
    constexpr MachineKind k48 = MachineKind::Spectrum48K;
    return {
        {352, 296, 352, 296, k48, true, 1},  // one to one: no row repeats
        {704, 592, 352, 296, k48, true, 0},
        {704, 592, 352, 296, k48, true, 1},
        {704, 592, 352, 296, k48, true, 2},
        {704, 592, 352, 296, k48, true, 3},
        {1000, 700, 352, 296, k48, true, 2},
        {1000, 700, 352, 296, k48, false, 3},
        {1920, 1080, 352, 296, k48, true, 1},
        {1920, 1080, 352, 296, k48, false, 0},
        {512, 384, 320, 256, k48, true, 1},  // 256 rows drawn 384 tall
        {512, 384, 320, 256, k48, true, 3},
        {640, 512, 320, 256, k48, true, 0},  // and 512 tall
        {640, 512, 320, 256, k48, true, 2},
        {301, 201, 3, 2, k48, true, 1},  // rows of 9 bytes
        {301, 201, 3, 2, k48, false, 2},
        {1000, 800, 640, 256, MachineKind::SpectrumNext, true, 2},
        {1000, 800, 640, 256, MachineKind::SpectrumNext, false, 1},
        {300, 200, 352, 296, k48, true, 3},  // smaller than the frame
        // The window's scales 1 to 3, scanlines off and on.
        {1056, 888, 352, 296, k48, true, 0},
        {1056, 888, 352, 296, k48, true, 2},
        {320, 256, 640, 256, MachineKind::SpectrumNext, true, 1},  // two frame columns to a pixel
        {640, 512, 640, 256, MachineKind::SpectrumNext, true, 0},
        {640, 512, 640, 256, MachineKind::SpectrumNext, true, 3},
        {960, 768, 640, 256, MachineKind::SpectrumNext, true, 0},
        {960, 768, 640, 256, MachineKind::SpectrumNext, true, 1},
        // Sizes that are no multiple of the frame: odd widths, a scale of 2.27 across and
        // 2.63 down, a picture wider than a row of the GPU's maps.
        {333, 297, 352, 296, k48, true, 3},
        {801, 777, 352, 296, k48, false, 1},
        {1101, 611, 640, 256, MachineKind::SpectrumNext, false, 2},
        {2049, 1301, 352, 296, k48, false, 1},
    };
}

// The canvas as RGB rows from the top, as the rules place, scale and darken the card.
inline std::vector<uint8_t> reference_picture(const PresentCase& c, const std::vector<uint8_t>& card) {
    std::vector<uint8_t> out(size_t(c.dw) * c.dh * 3, 0);
    const PresentRect rect = present_rect(c.dw, c.dh, c.fw, c.fh, c.kind, c.aspect);
    std::vector<uint32_t> columns(rect.width);
    for (uint32_t i = 0; i < rect.width; ++i) columns[i] = uint32_t(uint64_t(i) * c.fw / rect.width);
    for (uint32_t r = 0; r < rect.height; ++r) {
        const uint32_t sy = uint32_t(uint64_t(r) * c.fh / rect.height);
        const bool gap = is_scanline_gap(r, c.fh, rect.height, c.weight);
        for (uint32_t i = 0; i < rect.width; ++i) {
            const uint8_t* p = card.data() + (size_t(sy) * c.fw + columns[i]) * 3;
            uint8_t* q = out.data() + ((size_t(rect.y) + r) * c.dw + rect.x + i) * 3;
            for (int k = 0; k < 3; ++k) q[k] = gap ? scanline_component(p[k], c.weight) : p[k];
        }
    }
    return out;
}

// The first pixel where two canvases differ, as a message; empty when they agree.
inline std::string first_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, uint32_t dw) {
    if (got.size() != want.size()) return fmt::format("{} bytes, {} expected", got.size(), want.size());
    for (size_t i = 0; i < got.size(); i += 3)
        if (got[i] != want[i] || got[i + 1] != want[i + 1] || got[i + 2] != want[i + 2])
            return fmt::format("pixel ({}, {}) is {},{},{} where {},{},{} was expected", i / 3 % dw, i / 3 / dw, got[i],
                               got[i + 1], got[i + 2], want[i], want[i + 1], want[i + 2]);
    return {};
}

}  // namespace korvale::desktop::testing
