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

// Every weight for each canvas and frame, the aspect kept and not where it matters.
inline std::vector<PresentCase> present_cases() {
    using machines::MachineKind;
    struct Shape { uint32_t dw, dh, fw, fh; MachineKind kind; bool both_aspects; };
    const Shape shapes[] = {
        {352, 296, 352, 296, MachineKind::Spectrum48K, false},
        {704, 592, 352, 296, MachineKind::Spectrum48K, false},
        {1000, 700, 352, 296, MachineKind::Spectrum48K, true},
        {1920, 1080, 352, 296, MachineKind::Spectrum48K, true},
        {512, 384, 320, 256, MachineKind::Spectrum48K, false},  // 256 rows drawn 384 tall
        {640, 512, 320, 256, MachineKind::Spectrum48K, false},  // and 512 tall
        {301, 201, 3, 2, MachineKind::Spectrum48K, true},       // rows of 9 bytes
        {1000, 800, 640, 256, MachineKind::SpectrumNext, true},
        {300, 200, 352, 296, MachineKind::Spectrum48K, false},  // smaller than the frame
    };
    std::vector<PresentCase> cases;
    for (const Shape& s : shapes)
        for (uint8_t weight = 0; weight <= 3; ++weight) {
            cases.push_back({s.dw, s.dh, s.fw, s.fh, s.kind, true, weight});
            if (s.both_aspects) cases.push_back({s.dw, s.dh, s.fw, s.fh, s.kind, false, weight});
        }
    return cases;
}

// The canvas as RGB rows from the top, as the rules place, scale and darken the card.
inline std::vector<uint8_t> reference_picture(const PresentCase& c, const std::vector<uint8_t>& card) {
    std::vector<uint8_t> out(size_t(c.dw) * c.dh * 3, 0);
    const PresentRect rect = present_rect(c.dw, c.dh, c.fw, c.fh, c.kind, c.aspect);
    for (uint32_t r = 0; r < rect.height; ++r) {
        const uint32_t sy = uint32_t(uint64_t(r) * c.fh / rect.height);
        const bool gap = is_scanline_gap(r, c.fh, rect.height, c.weight);
        for (uint32_t i = 0; i < rect.width; ++i) {
            const uint32_t sx = uint32_t(uint64_t(i) * c.fw / rect.width);
            const uint8_t* p = card.data() + (size_t(sy) * c.fw + sx) * 3;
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
